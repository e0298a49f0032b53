// A video read frame after frame, for a frame source.
#pragma once

#include <opencv2/videoio.hpp>

#include <optional>
#include <string>
#include <utility>

#include "frames/checked_file.h"
#include "frames/frame_source.h"
#include "frames/image_decoding.h"
#include "frames/input_error.h"

namespace dravelon::frames {

// One open video, read frame after frame. Its first frame is decoded when
// it is opened, so that a video without frames is refused at once.
class VideoStream {
 public:
  explicit VideoStream(std::string path) : path_(std::move(path)) {
    StatRegularFile(path_);
    // Opening once shows a missing permission with its own reason, which
    // the video reader would not give.
    { const FileDescriptor readable(path_); }
    {
      const DecoderQuiet quiet;
      // FFmpeg alone: OpenCV's image-sequence reader would take a name with
      // a number in it for a pattern.
      capture_.open(path_, cv::CAP_FFMPEG);
    }
    if (!capture_.isOpened()) Refuse(path_, "is not a video OpenCV can read (unknown container or codec, or damaged)");
    frameRate_ = capture_.get(cv::CAP_PROP_FPS);
    const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    count_ = count > 0 ? static_cast<size_t>(count) : 0;
    codec_ = FourccText(static_cast<unsigned>(capture_.get(cv::CAP_PROP_FOURCC)));
    pending_ = Decode(cv::Mat());
    if (!pending_ || pending_->stopped) Refuse(path_, "is a video without a frame OpenCV can decode");
  }

  size_t count() const { return count_; }
  const std::string& codec() const { return codec_; }

  // Moves to frame `index`; false if the video cannot seek there.
  bool Seek(size_t index) {
    if (index == 0) return true;
    pending_.reset();
    next_ = index;
    ended_ = false;
    const DecoderQuiet quiet;
    return capture_.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index));
  }

  // The frame at the current position, or nothing at the end; `reuse` as
  // for FrameSource::Next. Where the video ends short of its container's
  // count, the first frame it lacks comes stopped, with the problem.
  std::optional<SourceFrame> Read(cv::Mat reuse) {
    if (pending_) return std::exchange(pending_, std::nullopt);
    return Decode(std::move(reuse));
  }

 private:
  std::optional<SourceFrame> Decode(cv::Mat reuse) {
    double milliseconds = 0;
    if (ended_) return std::nullopt;
    bool decoded = false;
    {
      const DecoderQuiet quiet;
      decoded = capture_.read(decoded_) && !decoded_.empty();
      if (decoded) milliseconds = capture_.get(cv::CAP_PROP_POS_MSEC);
    }
    SourceFrame frame;
    frame.item.index = next_++;
    frame.item.name = path_ + "#" + std::to_string(frame.item.index);
    frame.item.path = path_;
    if (!decoded) {
      ended_ = true;
      if (frame.item.index >= count_) return std::nullopt;
      frame.stopped = true;
      frame.problem = path_ + ": stopped at frame " + std::to_string(frame.item.index) + " of " +
                      std::to_string(count_) + ": the frames from there on cannot be decoded (cut short or damaged?)";
      return frame;
    }
    // OpenCV 4.6 reports time 0 for frames its decoder hands back without a
    // time (codecs that reorder frames); those are timed by the frame rate.
    if (frame.item.index == 0 || milliseconds > 0) {
      frame.item.seconds = milliseconds / 1000.0;
    } else if (frameRate_ > 0) {
      frame.item.seconds = static_cast<double>(frame.item.index) / frameRate_;
    }
    try {
      frame.image = GrayFrame(decoded_, frame.item.name, reuse);
      // The next frame is decoded into the same memory.
      if (frame.image.data == decoded_.data) {
        decoded_.copyTo(reuse);
        frame.image = reuse;
      }
    } catch (const InputError& e) {
      frame.problem = e.what();
    }
    return frame;
  }

  std::string path_;
  cv::VideoCapture capture_;
  cv::Mat decoded_;  // as the decoder hands it over, frame after frame
  double frameRate_ = 0;
  size_t count_ = 0;
  std::string codec_;
  size_t next_ = 0;
  bool ended_ = false;
  std::optional<SourceFrame> pending_;
};

}  // namespace dravelon::frames
