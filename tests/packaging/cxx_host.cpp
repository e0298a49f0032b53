// A C++ host built through pkg-config against the installed tree: OpenCV's
// headers are nowhere on its include path, and an error raised inside the
// call reaches it as a std::exception.
#include <dravelon.h>

#include <cstdio>
#include <exception>
#include <vector>

namespace {

int failures = 0;

void Expect(bool condition, const char* what) {
  if (!condition) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  std::vector<unsigned char> frame(DRAVELON_FRAME_BYTES, 120);
  std::vector<unsigned char> first(DRAVELON_WINDOW_BYTES, 7);
  std::vector<unsigned char> second(DRAVELON_WINDOW_BYTES, 7);
  unsigned char* firstData = first.data();
  unsigned char* secondData = second.data();
  const std::vector<unsigned char> untouched = first;

  const int32_t flat[6] = {400, 480, 40, 880, 470, 30};
  Expect(Dravelon(frame.data(), flat, &firstData, &secondData) == 0,
         "a flat frame has no eye in focus");
  const int32_t none[4] = {400, 480, 40, -1};
  Expect(Dravelon(frame.data(), none, &firstData, &secondData) == 0,
         "a negative x2 assesses no eye");

  const int32_t leaving[4] = {5, 480, 40, 0};
  bool raised = false;
  try {
    Dravelon(frame.data(), leaving, &firstData, &secondData);
  } catch (const std::exception& error) {
    raised = error.what() != nullptr && error.what()[0] != '\0';
  }
  Expect(raised, "a circle leaving the frame raises a std::exception with a message");
  Expect(first == untouched && second == untouched, "no window was written");
  std::printf("C++ host: %s\n", failures == 0 ? "all checks passed" : "checks failed");
  return failures == 0 ? 0 : 1;
}
