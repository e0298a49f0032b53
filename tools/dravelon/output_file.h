// Output files appear whole or not at all: each is written to a temporary
// name in its own directory and renamed into place.
#pragma once

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace dravelon::tool {

// Throws OutputError naming the file on any failure, leaving no file behind.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Encodes by the file's extension (.png, .bmp, .pgm, ...).
void WriteImageAtomically(const std::filesystem::path& path, const cv::Mat& image);

// Creates the directory and its parents if missing; throws OutputError.
void MakeDirectory(const std::filesystem::path& directory);

}  // namespace dravelon::tool
