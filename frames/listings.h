// The files a user names as a series: a folder's frames in natural order,
// the paths of a list file, the files a numbered pattern makes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dravelon::frames {

// Natural order of file names: runs of digits compare by their value
// (frame_2 before frame_10), the rest byte by byte; names equal that way
// (frame_02, frame_2) fall back to byte order, so the order is total.
bool NaturalLess(const std::string& a, const std::string& b);

// A folder entry that is not taken as a frame, and why.
struct SkippedFile {
  std::string path;
  std::string reason;
};

// One path a line, relative to the list's folder; blank lines, # comments,
// a trailing CR and a byte-order mark skipped. Refused if it holds a NUL
// byte, is no UTF-8 in its first KiB, starts like an image or names nothing.
std::vector<std::string> PathsInList(const std::string& list);

// The folder's regular files with an image or raw extension, in natural
// order; every other entry goes to `skipped`. Refused without frames.
std::vector<std::string> PathsInFolder(const std::string& folder, std::vector<SkippedFile>& skipped);

// A file name with one %d, %Nd or %0Nd; %% stands for a percent sign.
struct FilePattern {
  std::string prefix;
  std::string format;  // for snprintf with a long long
  std::string suffix;

  // The number a file name stands for, if the pattern makes exactly it.
  std::optional<long long> Match(const std::string& name) const;
};

// The pattern in the file name of `named`, if it has one; refused if it
// has more than one conversion.
std::optional<FilePattern> ParsePattern(const std::string& named);

// The files the pattern makes exactly, by ascending number, with their
// numbers in `numbers`; refused if none.
std::vector<std::string> PathsForPattern(const std::string& named, const FilePattern& pattern,
                                         std::vector<long long>& numbers);

// "8, 11-20": the numbers from the first to the last of `numbers`
// (ascending) that it lacks, a run of them as its first and last; "" for
// none.
std::vector<std::string> MissingNumbers(const std::vector<long long>& numbers);

}  // namespace dravelon::frames
