/*
 * Tells the kind of image from its first bytes and proves it complete in one of two ways. A PNG is
 * walked chunk by chunk without being decompressed, so its pixels are left for a later decode. A
 * JPEG goes through libjpeg, whose errors and warnings both end in StopAtError, which jumps back
 * into DecodeJpeg to become the problem text. Bytes of another kind pass with an empty result.
 */
#include "frames/encoded_image_check.h"

#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace dravelon::frames {

namespace {

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::string ChunkName(const unsigned char* type) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const bool letter = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z');
    name += letter ? static_cast<char>(type[i]) : '?';
  }
  return name;
}

std::string PngProblem(const unsigned char* bytes, size_t size) {
  size_t at = sizeof kPngSignature;
  for (;;) {
    // Every chunk takes 12 bytes beside its data: length, type and checksum, 4 each. The
    // subtraction cannot wrap, since the caller has matched the 8 signature bytes and at moves
    // only past chunks found to fit.
    if (size - at < 12) {
      return "is a truncated PNG: it ends at byte " + std::to_string(size) + ", before its IEND chunk";
    }
    const std::uint32_t length = BigEndian32(bytes + at);
    const unsigned char* type = bytes + at + 4;
    // Compared with what is left, not added to at, so that a huge length cannot overflow. With
    // size 100 and at 33, 67 bytes remain and the data may take 55.
    if (length > size - at - 12) {
      return "is a truncated PNG: its " + ChunkName(type) + " chunk at byte " + std::to_string(at) +
             " runs past the end of the file";
    }
    const std::uint32_t stored = BigEndian32(type + 4 + length);
    // The checksum covers the type and the data but not the length field.
    const uLong computed = crc32(crc32(0L, Z_NULL, 0), type, 4 + length);
    if (computed != stored) {
      return "is a corrupt PNG: the checksum of its " + ChunkName(type) + " chunk at byte " + std::to_string(at) +
             " does not match";
    }
    if (std::memcmp(type, "IEND", 4) == 0) return "";
    at += 12 + size_t{length};
  }
}

struct JpegErrors {
  // Must stay the first member: StopAtError casts libjpeg's pointer to it back to the whole
  // JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf stop;
  char message[JMSG_LENGTH_MAX] = "";
};

void StopAtError(j_common_ptr info) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  // libjpeg requires that error_exit does not return to it.
  std::longjmp(errors->stop, 1);
}

// A warning is an error here: libjpeg warns where the data runs out or is
// damaged, and goes on with gray.
void StopAtWarning(j_common_ptr info, int level) {
  // libjpeg gives warnings level -1 and trace messages 0 or more; the latter are dropped.
  if (level < 0) StopAtError(info);
}

// A JPEG of one or three components decoded as OpenCV decodes it (gray, or
// BGR), warnings refusing it; others read through without the inverse
// transform, for OpenCV to decode.
EncodedImage DecodeJpeg(const unsigned char* bytes, size_t size) {
  EncodedImage result;
  jpeg_decompress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = StopAtError;
  errors.manager.emit_message = StopAtWarning;
  // Set before the first libjpeg call that can fail, as StopAtError needs a live target to jump
  // to.
  if (setjmp(errors.stop) != 0) {
    jpeg_destroy_decompress(&info);
    result.decoded.release();
    result.problem = std::string("is a truncated or corrupt JPEG: ") + errors.message;
    return result;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (info.num_components == 1 || info.num_components == 3) {
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    // The output size is known only after jpeg_start_decompress, so the image is created here.
    result.decoded.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width),
                          info.num_components == 1 ? CV_8UC1 : CV_8UC3);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = result.decoded.ptr<JSAMPLE>(static_cast<int>(info.output_scanline));
      jpeg_read_scanlines(&info, &row, 1);
    }
  } else {
    jpeg_read_coefficients(&info);
  }
  // Reads on to the end marker, so a file cut off after its last row still raises a warning.
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return result;
}

}  // namespace

EncodedImage CheckEncodedImage(const unsigned char* bytes, size_t size) {
  if (size >= sizeof kPngSignature && std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0) {
    return {PngProblem(bytes, size), cv::Mat()};
  }
  if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return DecodeJpeg(bytes, size);
  return {};
}

}  // namespace dravelon::frames
