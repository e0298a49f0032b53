// The frames of videos as the frames layer reads them against OpenCV's
// FFmpeg capture converted to gray, run by hand on any videos:
//   build/bench/dravelon_video_reader_difference VIDEO...
// A line a video: its codec, the frames both read, and the largest
// difference of a pixel between the two.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <optional>

#include "frames/frame_source.h"
#include "frames/input_error.h"

int main(int argc, char** argv) {
  using namespace dravelon::frames;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VIDEO...\n", argv[0]);
    return 2;
  }
  std::printf("| video | codec | frames compared | frames only one reads | largest difference |\n|---|---|---|---|---|\n");
  for (int i = 1; i < argc; ++i) {
    try {
      FrameSource source = FrameSource::OpenSeries(argv[i]);
      cv::VideoCapture capture(argv[i], cv::CAP_FFMPEG);
      size_t compared = 0, oneOnly = 0;
      double largest = 0;
      cv::Mat bgr, gray;
      for (;;) {
        const std::optional<SourceFrame> ours = source.Next();
        const bool theirs = capture.read(bgr) && !bgr.empty();
        if (!ours && !theirs) break;
        // A frame one reader fails (or lacks) and the other gives.
        if (!ours || !theirs || ours->image.empty()) {
          ++oneOnly;
          if (ours && !ours->problem.empty()) std::fprintf(stderr, "%s\n", ours->problem.c_str());
          continue;
        }
        cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
        if (gray.size() != ours->image.size()) {
          ++oneOnly;
          continue;
        }
        largest = std::max(largest, cv::norm(gray, ours->image, cv::NORM_INF));
        ++compared;
      }
      std::printf("| %s | %s | %zu | %zu | %.0f |\n", argv[i], source.VideoCodec().c_str(), compared, oneOnly,
                  largest);
    } catch (const InputError& e) {
      std::printf("| %s | | | | %s |\n", argv[i], e.what());
    }
  }
  return 0;
}
