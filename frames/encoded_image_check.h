// Whether the bytes of a PNG or JPEG file hold the whole image, checked
// through the formats' own structure rather than by what a decoder prints:
// OpenCV hands back an image from a file cut short or damaged, with the
// missing part filled, and says so only on standard error.
#pragma once

#include <cstddef>
#include <string>

namespace dravelon::frames {

// Why the bytes, which start like a PNG or a JPEG, are not a whole image of
// that kind: "is a truncated PNG: ...", "is a corrupt JPEG: ..."; "" when
// they are, and for bytes of any other kind. A PNG's chunks must each fit,
// match their checksum and end with IEND; a JPEG's compressed data is read
// through by libjpeg, whose every warning (data running out, bytes out of
// place) counts.
std::string EncodedImageProblem(const unsigned char* bytes, size_t size);

}  // namespace dravelon::frames
