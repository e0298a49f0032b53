// Text as bytes: file names need not be UTF-8, and JSON and list files must be.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravelon::frames {

// The code point at text[*at], or nothing for a byte that does not start
// one; *at moves past what was read.
std::optional<char32_t> NextCodePoint(std::string_view text, size_t* at);

bool IsUtf8(const std::string& text);

// Two lower-case hex digits a byte, from which the name can be found again.
std::string HexOf(const std::string& bytes);

}  // namespace dravelon::frames
