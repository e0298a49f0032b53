// A video read frame after frame, for a frame source, through FFmpeg's own
// libraries: every frame is taken at the size it was decoded at, and a
// frame the decoder reports damaged fails rather than being judged.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "frames/frame_source.h"

namespace dravelon::frames {

// One open video, read frame after frame. Its first frame is decoded when
// it is opened, so that a video without frames is refused at once.
class VideoStream {
 public:
  explicit VideoStream(std::string path);
  ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  // The container's frame count (its header's, or its duration times its
  // frame rate); 0 where it gives neither.
  size_t count() const;
  // The codec's four-character code ("MJPG", "FFV1"): the container's, or
  // where it gives none readable the usual one of the codec.
  const std::string& codec() const;
  // Whether the container can seek at all; one that cannot is still moved
  // to any frame by Seek, by decoding from its start.
  bool seekable() const;

  // Moves to frame `index`: the next Read gives the same frame, with the
  // same pixels, as reading on from the start would. Past the end the next
  // Read finds the end. False if the video cannot be reopened there.
  bool Seek(size_t index);

  // The frame at the current position, or nothing at the end; `reuse` as
  // for FrameSource::Next. Where the video ends short of its container's
  // count, the first frame it lacks comes stopped, with the problem. A
  // frame the decoder reports damaged, or of another size than the first
  // frame, comes with its problem and without an image.
  std::optional<SourceFrame> Read(cv::Mat reuse);

 private:
  struct Demuxed;
  std::unique_ptr<Demuxed> video_;
};

}  // namespace dravelon::frames
