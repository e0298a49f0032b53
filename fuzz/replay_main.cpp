// Runs fuzz inputs (files, or every file of the directories given) through
// the same check as the fuzzer, without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace fs = std::filesystem;

// Directories are read one level deep, without their subdirectories. Exit status 2 means bad
// arguments or an unreadable file; a failed check aborts inside CheckOneInput instead, before that
// input's line is printed.
int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int k = 1; k < argc; ++k) {
    const fs::path path(argv[k]);
    if (fs::is_directory(path)) {
      for (const auto& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      // A path that does not exist also lands here and is reported when it is opened.
      inputs.push_back(path);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s INPUT_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  // Directory order is unspecified; sorting makes runs comparable.
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    const std::string outcome = dravelon_fuzz::CheckOneInput(data.data(), data.size());
    std::printf("%s: %s\n", path.filename().c_str(), outcome.c_str());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
