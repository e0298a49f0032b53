// Whether the bytes of a PNG or JPEG file hold the whole image, checked
// through the formats' own structure rather than by what a decoder prints:
// OpenCV hands back an image from a file cut short or damaged, with the
// missing part filled, and says so only on standard error.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>

namespace dravelon::frames {

struct EncodedImage {
  // Why the bytes, which start like a PNG or a JPEG, are not a whole image
  // of that kind: "is a truncated PNG: ...", "is a truncated or corrupt
  // JPEG: ..."; "" when they are, and for bytes of any other kind.
  std::string problem;
  // A JPEG of one or three components, decoded as OpenCV would (gray, or
  // BGR); empty for anything else, which OpenCV is to decode.
  cv::Mat decoded;
};

// A PNG's chunks must each fit, match their checksum and end with IEND; a
// JPEG is decoded (or, of other than one or three components, its
// compressed data read through) by libjpeg, whose every warning (data
// running out, bytes out of place) counts.
EncodedImage CheckEncodedImage(const unsigned char* bytes, size_t size);

}  // namespace dravelon::frames
