// Image and raw files decoded into 8-bit gray frames.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace dravelon::frames {

// One image file OpenCV decodes or one raw file of exactly 1,228,800 bytes
// (1280 x 960, a byte a pixel, row-major; recognised by a .raw, .gray or
// .bin extension, or by its size when the file is no image), as an 8-bit
// gray image of the file's own size: colour is turned gray, other depths
// than 8 bits are refused naming the depth. The file is checked with stat()
// before it is opened: anything but a regular file, and files larger than a
// frame could be, are refused without reading. Thread-safe.
// A PNG or JPEG must hold its whole image (CheckEncodedImage): one cut
// short or damaged is refused, although OpenCV would decode it with the
// missing part filled.
// `reuse` is a frame the caller is done with (the one it read last, say):
// a raw frame or a colour image of its size turned gray goes into its
// memory, so that reading frame after frame of one size takes no
// fresh memory (where malloc hands large blocks back to the system at
// once, every fresh page costs a fault).
cv::Mat ReadFrameFile(const std::string& path, cv::Mat reuse = cv::Mat());

// An 8-bit image of one, three (BGR) or four (BGRA) channels as gray and
// continuous: a colour one turned gray in the memory of `gray` when it has
// the size. Refuses other depths and channel counts, naming `name`.
cv::Mat GrayFrame(const cv::Mat& image, const std::string& name, cv::Mat gray);

// Decoders such as libpng and FFmpeg print their own warnings about a
// broken file on standard error. A caller that says what is wrong in one
// message of its own (the command) mutes them: from then on, while any
// thread decodes, file descriptor 2 points at /dev/null. Its own output to
// standard error must then happen outside decoding.
void MuteDecoderWarnings(bool mute);

// Held while a decoder runs: mutes standard error if asked to.
class DecoderQuiet {
 public:
  DecoderQuiet();
  ~DecoderQuiet();
  DecoderQuiet(const DecoderQuiet&) = delete;
  DecoderQuiet& operator=(const DecoderQuiet&) = delete;

 private:
  bool muted_;
};

}  // namespace dravelon::frames
