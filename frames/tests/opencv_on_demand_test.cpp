// The calls into OpenCV's codecs and capture, loaded by symbol, must do what
// the same calls linked in do: a wrong signature would pass the wrong
// arguments or read the result from the wrong place.
#include "frames/opencv_on_demand.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "frames/tests/temporary_folder.h"
#include "synthetic/eye_frame.h"

namespace dravelon::frames {
namespace {

using testing_support::TemporaryFolderTest;

// The frame must be 1280 x 960 with one channel, because the capture test writes it through a
// writer opened for that size with colour off. That test passes seeds 0 to 2, one for each frame
// of its clip.
cv::Mat Eyes(uint64_t seed) {
  SyntheticFrameOptions options;
  options.eyes = {{400, 480, 40}, {880, 470, 38}};
  options.seed = seed;
  return MakeEyeFrame(options);
}

TEST(OpenCvOnDemand, EncodesAndDecodesAsTheLinkedCodecsDo) {
  ASSERT_NO_THROW(opencv_on_demand::LoadAll());
  const cv::Mat frame = Eyes(1);
  for (const auto& [extension, parameters] : {std::pair{std::string(".png"), std::vector<int>{}},
                                              std::pair{std::string(".jpg"), std::vector<int>{cv::IMWRITE_JPEG_QUALITY, 60}}}) {
    SCOPED_TRACE(extension);
    std::vector<unsigned char> loaded, linked;
    ASSERT_TRUE(opencv_on_demand::EncodeImage(extension, frame, loaded, parameters));
    ASSERT_TRUE(cv::imencode(extension, frame, linked, parameters));
    EXPECT_EQ(loaded, linked);
    // Both decoders get the bytes of the linked encoder, so a difference here can only come from
    // decoding. JPEG's loss does not matter, as it is already in those bytes.
    const cv::Mat decoded = opencv_on_demand::DecodeImage(cv::Mat(linked), cv::IMREAD_UNCHANGED);
    const cv::Mat expected = cv::imdecode(linked, cv::IMREAD_UNCHANGED);
    // Sizes are compared first because cv::norm throws when they differ.
    ASSERT_EQ(decoded.size(), expected.size());
    // NORM_INF is the largest absolute difference, so 0 means that every pixel agrees.
    EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0);
  }
  // Sixteen bytes of value 7 are no image, and that must show as an empty Mat, not as an
  // exception.
  EXPECT_TRUE(opencv_on_demand::DecodeImage(cv::Mat(1, 16, CV_8UC1, cv::Scalar(7)), cv::IMREAD_UNCHANGED).empty());
  EXPECT_TRUE(opencv_on_demand::HaveImageWriter("frame.png"));
  EXPECT_FALSE(opencv_on_demand::HaveImageWriter("frame.no-such-format"));
}

class OpenCvOnDemandCapture : public TemporaryFolderTest {};

TEST_F(OpenCvOnDemandCapture, ReadsTheFramesTheLinkedCaptureReads) {
  const std::string video = Path("clip.avi");
  {
    // The writer lives in its own block because its destructor finishes the file, which must
    // happen before either capture opens it.
    cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(1280, 960), false);
    ASSERT_TRUE(writer.isOpened());
    for (uint64_t seed = 0; seed < 3; ++seed) writer.write(Eyes(seed));
  }
  opencv_on_demand::VideoCapture loaded;
  EXPECT_FALSE(loaded.IsOpened());
  EXPECT_FALSE(loaded.Open(Path("missing.avi"), cv::CAP_FFMPEG));
  // The options are a flat list of property and value pairs, here a limit of 10000 ms on opening.
  ASSERT_TRUE(loaded.Open(video, cv::CAP_FFMPEG, {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, 10000}));
  cv::VideoCapture linked(video, cv::CAP_FFMPEG);
  cv::Mat fromLoaded, fromLinked;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(loaded.Read(fromLoaded));
    ASSERT_TRUE(linked.read(fromLinked));
    ASSERT_EQ(fromLoaded.size(), fromLinked.size());
    EXPECT_EQ(cv::norm(fromLoaded, fromLinked, cv::NORM_INF), 0);
  }
  EXPECT_FALSE(loaded.Read(fromLoaded));
  loaded.Release();
  EXPECT_FALSE(loaded.IsOpened());
  ASSERT_TRUE(loaded.Open(video, cv::CAP_FFMPEG));
  EXPECT_TRUE(loaded.IsOpened());
  // Positions count from 0, so 2 is the third and last frame, which fromLinked still holds from
  // the loop's final turn.
  ASSERT_TRUE(loaded.Set(cv::CAP_PROP_POS_FRAMES, 2));
  ASSERT_TRUE(loaded.Read(fromLoaded));
  EXPECT_EQ(cv::norm(fromLoaded, fromLinked, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace dravelon::frames
