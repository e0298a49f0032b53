/*
 * Turns what a user names, a list file, a folder or a numbered pattern, into an ordered series of
 * paths. Input that cannot serve goes to Refuse, and the code after such a call counts on it not
 * returning. A pattern takes two steps: ParsePattern splits the name into a FilePattern, then
 * PathsForPattern runs its Match over the folder's entries and hands back ascending numbers, the
 * order MissingNumbers needs to find gaps. Folder entries are put in order by NaturalLess, while a
 * list keeps the order of its lines.
 */
#include "frames/listings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "frames/checked_file.h"
#include "frames/utf8.h"

namespace dravelon::frames {

namespace fs = std::filesystem;

namespace {

// Bounds where a checked sequence may start, so a malformed byte further into a long list is not
// looked for.
constexpr size_t kTextCheckBytes = 1024;

// The kind of image a file starts like, or nullptr.
const char* ImageSignature(const std::vector<unsigned char>& bytes) {
  // The length is passed in because some signatures contain NUL bytes, where strlen would stop
  // short. The size test comes first, so memcmp stays inside a short or empty file.
  const auto startsWith = [&](const char* magic, size_t length, size_t at = 0) {
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
  };
  if (startsWith("\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (startsWith("\xff\xd8\xff", 3)) return "JPEG";
  if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6)) return "GIF";
  if (startsWith("II*\0", 4) || startsWith("MM\0*", 4)) return "TIFF";
  // "BM" alone could begin a list whose first path is "BMP/one.png", so bytes 6 to 9 must be zero
  // as well, which text does not hold.
  if (startsWith("BM", 2) && startsWith("\0\0\0\0", 4, 6)) return "BMP";
  // RIFF is a container that sound and video files use too; the kind stands at offset 8.
  if (startsWith("RIFF", 4) && startsWith("WEBP", 4, 8)) return "WebP";
  // "P5" and a newline match, while a list starting with "P5.png" does not, since a dot is no
  // white space.
  if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' && std::isspace(bytes[2])) {
    return "Netpbm";
  }
  return nullptr;
}

// Whether every UTF-8 sequence that starts in the first `limit` bytes is
// well formed.
bool StartsAsUtf8(const std::vector<unsigned char>& bytes, size_t limit) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The loop has no step of its own: NextCodePoint moves `at`. The text is passed whole, so a
  // character that starts at byte 1023 and runs past the limit is still checked in full rather
  // than seen as cut off.
  for (size_t at = 0; at < std::min(text.size(), limit);) {
    if (!NextCodePoint(text, &at)) return false;
  }
  return true;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // For a blank line both searches give npos, and substr would throw on such a start.
  if (first == std::string::npos) return "";
  // For "  a b " the first kept index is 2 and the last 4, so 3 characters remain: "a b".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<std::string> PathsInList(const std::string& list) {
  std::vector<unsigned char> bytes;
  ReadCheckedFile(list, [&bytes](size_t size) {
    bytes.resize(size);
    return bytes.data();
  });
  const std::string hint = "; name image and raw files with their extension";
  // Tested before the NUL bytes, which image files usually hold too, so that the user is told the
  // more telling reason.
  if (const char* image = ImageSignature(bytes)) Refuse(list, std::string("is a ") + image + " image, not a list file" + hint);
  if (std::find(bytes.begin(), bytes.end(), '\0') != bytes.end()) {
    Refuse(list, "holds NUL bytes, so it is not a list file" + hint);
  }
  if (!StartsAsUtf8(bytes, kTextCheckBytes)) Refuse(list, "is not UTF-8 text, so it is not a list file" + hint);

  std::string text(bytes.begin(), bytes.end());
  // The mark is valid UTF-8 and passes the check above. Left in, it would become part of the first
  // path, or hide the # of a comment on the first line.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  const std::string folder = fs::path(list).parent_path().string();
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the text's end; `start` then lies past it and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Has to come before Trimmed, which strips spaces and tabs but would stop at a CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trimmed(line);
    // Looked at after trimming, so an indented # is a comment too; a # further on belongs to the
    // path.
    if (!line.empty() && line[0] != '#') paths.push_back(PathFrom(folder, line));
  }
  if (paths.empty()) Refuse(list, "names no file");
  return paths;
}

// Why a folder entry is not taken as a frame, or "" if it is.
static std::string FolderEntryProblem(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link is judged by its target, and a dangling one is skipped
  // with the system's reason.
  if (stat(path.c_str(), &info) != 0) return ErrnoText(errno);
  const std::string type = FileTypeProblem(info.st_mode);
  if (!type.empty()) return type;
  const std::string extension = LowerExtension(path);
  if (IsVideoExtension(extension)) return "is a video; sweep it on its own";
  if (!IsImageExtension(extension) && !IsRawExtension(extension)) return "has no image or raw file extension";
  return "";
}

// `skipped` should come in empty: entries are appended, and the refusal below counts its whole
// size.
std::vector<std::string> PathsInFolder(const std::string& folder, std::vector<SkippedFile>& skipped) {
  std::vector<std::string> names;
  std::error_code error;
  // With an error code the iterator does not throw. A failure at the start or midway ends the loop
  // and is refused after it, so a half-read folder does not pass for a complete one.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string path = entry->path().string();
    std::string reason = FolderEntryProblem(path);
    if (reason.empty()) {
      names.push_back(entry->path().filename().string());
    } else {
      skipped.push_back({path, std::move(reason)});
    }
  }
  if (error) Refuse(folder, "cannot be listed: " + ErrnoText(error.value()));
  if (names.empty()) {
    Refuse(folder, "holds no image or raw file; " + std::to_string(skipped.size()) +
                       (skipped.size() == 1 ? " other entry" : " other entries") + " skipped");
  }
  // A directory is read in no particular order, so the series gets its order here.
  std::sort(names.begin(), names.end(), NaturalLess);
  std::sort(skipped.begin(), skipped.end(),
            [](const SkippedFile& a, const SkippedFile& b) { return NaturalLess(a.path, b.path); });
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((fs::path(folder) / name).string());
  return paths;
}

// Looks at the file name alone, so a percent sign in a folder's name stays as it is.
// "shot_%04d.png" gives prefix "shot_", format "%04lld" and suffix ".png".
std::optional<FilePattern> ParsePattern(const std::string& named) {
  const std::string name = fs::path(named).filename().string();
  FilePattern pattern;
  bool converted = false;
  for (size_t i = 0; i < name.size(); ++i) {
    std::string& part = converted ? pattern.suffix : pattern.prefix;
    if (name[i] != '%') {
      part += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      part += '%';
      ++i;
      continue;
    }
    const size_t end = name.find_first_not_of("0123456789", i + 1);
    // Anything but at most three digits and a d leaves the percent sign as plain text: "50%.png"
    // or "%-4d" is no conversion.
    if (end == std::string::npos || name[end] != 'd' || end - i - 1 > 3) {
      part += '%';
      continue;
    }
    if (converted) Refuse(named, "a pattern holds one %d, %Nd or %0Nd, this one more");
    // "%04" becomes "%04lld" to fit the long long that Match passes. The format holds nothing
    // else, so snprintf reads exactly one argument.
    pattern.format = name.substr(i, end - i) + "lld";
    converted = true;
    i = end;
  }
  if (!converted) return std::nullopt;
  return pattern;
}

std::vector<std::string> PathsForPattern(const std::string& named, const FilePattern& pattern,
                                         std::vector<long long>& numbers) {
  const fs::path folder = fs::path(named).parent_path();
  // A bare pattern lists ".", but the paths are built from the empty `folder`, so they come back
  // without a leading "./".
  const std::string listed = folder.empty() ? "." : folder.string();
  std::vector<std::pair<long long, std::string>> matches;
  std::error_code error;
  for (fs::directory_iterator entry(listed, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (const auto number = pattern.Match(name)) matches.emplace_back(*number, (folder / name).string());
  }
  if (error) Refuse(named, "the pattern's folder " + listed + " cannot be listed: " + ErrnoText(error.value()));
  if (matches.empty()) Refuse(named, "no file in " + listed + " matches the pattern");
  // Sorts by number. Match accepts one spelling of a number, so none occurs twice.
  std::sort(matches.begin(), matches.end());
  std::vector<std::string> paths;
  numbers.clear();
  for (auto& match : matches) {
    numbers.push_back(match.first);
    paths.push_back(std::move(match.second));
  }
  return paths;
}

std::vector<std::string> MissingNumbers(const std::vector<long long>& numbers) {
  std::vector<std::string> missing;
  // Compares neighbours: 7, 9, 10, 21 gives "8", nothing between 9 and 10 (first 10, last 9), then
  // "11-20". Fewer than two numbers have no gap.
  for (size_t i = 1; i < numbers.size(); ++i) {
    const long long first = numbers[i - 1] + 1;
    const long long last = numbers[i] - 1;
    if (first > last) continue;
    missing.push_back(first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last));
  }
  return missing;
}

std::optional<long long> FilePattern::Match(const std::string& name) const {
  // The size test leaves at least one character for the number and keeps prefix and suffix from
  // overlapping, so the subtractions below cannot wrap.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // A width without a zero, as in %4d, pads with leading spaces.
  const size_t digits = middle.find_first_not_of(' ');
  // Eighteen digits fit a long long, so stoll cannot overflow.
  if (digits == std::string::npos || middle.size() - digits > 18 ||
      middle.find_first_not_of("0123456789", digits) != std::string::npos) {
    return std::nullopt;
  }
  const long long number = std::stoll(middle.substr(digits));
  char formatted[64];
  std::snprintf(formatted, sizeof formatted, format.c_str(), number);
  // Formatting the number again settles the padding: under %04d "0007" comes back the same, but
  // "7" and "00007" do not and are turned down.
  if (middle != formatted) return std::nullopt;
  return number;
}

bool NaturalLess(const std::string& a, const std::string& b) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // Equal bytes here are both non-digits, so stepping one on each side cannot split a run of
    // digits.
    if (!isDigit(a[i]) || !isDigit(b[j])) {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i, ++j;
      continue;
    }
    // Two runs of digits: by value, which is by length once leading zeros
    // are dropped, then digit by digit.
    size_t endA = i;
    size_t endB = j;
    while (endA < a.size() && isDigit(a[endA])) ++endA;
    while (endB < b.size() && isDigit(b[endB])) ++endB;
    // Zeros are skipped up to the last digit, so "000" keeps one "0" to compare.
    size_t startA = i;
    size_t startB = j;
    while (startA + 1 < endA && a[startA] == '0') ++startA;
    while (startB + 1 < endB && b[startB] == '0') ++startB;
    // No run is turned into an integer, so runs of any length compare without overflow.
    if (endA - startA != endB - startB) return endA - startA < endB - startB;
    const int digits = a.compare(startA, endA - startA, b, startB, endB - startB);
    if (digits != 0) return digits < 0;
    // Runs of equal value can differ in length, as 02 and 2 do, so the two positions part here.
    i = endA;
    j = endB;
  }
  // When one name is used up first, it is the smaller.
  if (i < a.size() || j < b.size()) return j < b.size() && i == a.size();
  return a < b;
}

}  // namespace dravelon::frames
