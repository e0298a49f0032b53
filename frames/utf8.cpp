/*
 * Decodes UTF-8 strictly, checks whole strings with that decoder, and writes bytes as hex. A
 * failed decode moves on one byte, a good one past its whole sequence, so a caller's loop advances
 * either way.
 */
#include "frames/utf8.h"

namespace dravelon::frames {

std::optional<char32_t> NextCodePoint(std::string_view text, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Read before any length check, so *at must be inside the text.
  const unsigned char lead = byte(*at);
  const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                      : lead >= 0xF0 && lead < 0xF5                    ? 4 : 0;
  if (length == 0 || *at + length > text.size()) {
    ++*at;
    return std::nullopt;
  }
  // The mask keeps the lead's payload bits: for E2 82 AC it is 0x0F, giving 2, and the loop builds
  // 20AC.
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) {
      ++*at;
      return std::nullopt;
    }
    point = point << 6 | (byte(*at + i) & 0x3F);
  }
  // Overlong forms, surrogates and points past U+10FFFF are no UTF-8.
  static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || (point >= 0xD800 && point < 0xE000) || point > 0x10FFFF) {
    ++*at;
    return std::nullopt;
  }
  *at += length;
  return point;
}

bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    if (!NextCodePoint(text, &at)) return false;
  }
  return true;
}

std::string HexOf(const std::string& bytes) {
  std::string hex;
  // Unsigned, so bytes from 0x80 up do not become negative indexes.
  for (const unsigned char c : bytes) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

}  // namespace dravelon::frames
