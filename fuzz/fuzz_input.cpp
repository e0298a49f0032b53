/*
 * Turns one byte string into circles and a frame, runs Dravelon on them several times and aborts
 * the process at the first broken promise. CheckOneInput decodes the input through Reader and
 * builds the frame with MakeFrame. Each run goes through Call, which checks that run alone and
 * returns an Outcome. CheckSame then compares pairs of outcomes, so the plain first call is the
 * reference for the direct formulation, the null-pointer call and the call under a changed
 * floating-point environment.
 */
#include "fuzz_input.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dravelon.h"
#include "support/direct_formulation.h"
#include "synthetic/eye_frame.h"

namespace dravelon_fuzz {

namespace {

// Ends in abort so that the failure stops the process under libFuzzer and in the replay alike; the
// flush comes first because abort need not flush streams.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "dravelon fuzz check failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// A bounds-checked view of the input that does not own it: the bytes must outlive the reader.
// Reading past the end gives 0, so an input of any length, even empty, decodes.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte(size_t at) const { return at < size_ ? data_[at] : 0; }
  int32_t Int(size_t at) const {
    uint32_t value = 0;
    // Starts at the highest byte, so the lowest address ends up least significant: bytes 01 02 00
    // 00 give 513. The shifts are done unsigned, which keeps a set top bit well defined.
    for (int k = 3; k >= 0; --k) value = (value << 8) | Byte(at + k);
    return static_cast<int32_t>(value);
  }
  const uint8_t* Tail(size_t at, size_t* length) const {
    *length = at < size_ ? size_ - at : 0;
    return at < size_ ? data_ + at : nullptr;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Folds any int onto [low, low + span), keeping every value reachable.
int32_t Fold(int32_t value, int64_t low, int64_t span) {
  // The remainder takes the sign of the value, so span is added and the remainder taken again.
  // With low -40 and span 1360, -1 becomes offset 1359 and folds to 1319. 64-bit arithmetic keeps
  // the steps from overflowing.
  const int64_t offset = ((static_cast<int64_t>(value) % span) + span) % span;
  return static_cast<int32_t>(low + offset);
}

// Frame positions and radii just inside and just outside the limits; the
// mode int keeps its sign.
void FoldCircles(int32_t* circles) {
  for (int eye = 0; eye < 2; ++eye) {
    int32_t* c = circles + 3 * eye;
    const bool modeInt = eye == 1;
    // For the second circle this int is also the mode. Zero and negative values stay as given, and
    // positive ones fold onto 1 to 1360, so folding never turns one mode into another.
    if (!modeInt || c[0] > 0) c[0] = Fold(c[0], modeInt ? 1 : -40, 1360);
    c[1] = Fold(c[1], -40, 1040);
    c[2] = Fold(c[2], -5, 260);
  }
}

// Keeps extreme circles, which unfolded input can hold, from being drawn. Such a circle is still
// passed to Dravelon; only its synthetic eye is left out.
bool Drawable(const dravelon::EyeCircle& eye) {
  return eye.r >= 0 && eye.r <= 400 && eye.x > -2000 && eye.x < 4000 &&
         eye.y > -2000 && eye.y < 4000;
}

void Tile(const uint8_t* tile, size_t length, unsigned char* out, size_t count) {
  // An input of 28 bytes or fewer has no tile. Filling with one gray level here also avoids a
  // remainder by zero below.
  if (length == 0) {
    std::memset(out, 128, count);
    return;
  }
  for (size_t k = 0; k < count; ++k) out[k] = tile[k % length];
}

// Kind 0: the tile over the whole frame. Kinds 1 and 2: synthetic eyes at
// the circles, sharp or defocused. Kind 3: sharp synthetic eyes with the
// tile written over a band of rows.
void MakeFrame(const Reader& in, const int32_t* circles, unsigned char* frame) {
  const int kind = (in.Byte(24) >> 1) & 3;
  size_t tileLength = 0;
  const uint8_t* tile = in.Tail(28, &tileLength);
  if (kind == 0) {
    Tile(tile, tileLength, frame, DRAVELON_FRAME_BYTES);
    return;
  }
  const uint8_t options = in.Byte(25);
  dravelon::SyntheticFrameOptions synthetic;
  const int eyes = circles[3] > 0 ? 2 : 1;
  // With bit 6 set the loop starts at the second circle, so in one-eye mode no eye is drawn at all
  // and the assessed circle lies on background.
  for (int eye = (in.Byte(24) & 64) ? 1 : 0; eye < eyes; ++eye) {
    const dravelon::EyeCircle circle{circles[3 * eye], circles[3 * eye + 1],
                                     circles[3 * eye + 2]};
    if (Drawable(circle)) synthetic.eyes.push_back(circle);
  }
  // Only kind 2 is blurred, with a sigma of 1 to 4 from the low two bits; kinds 1 and 3 stay at 0.
  synthetic.blurSigma = kind == 2 ? 1.0 + (options & 3) : 0.0;
  synthetic.glint = (options & 4) != 0;
  synthetic.deadPixels = (options >> 3) & 7;
  synthetic.seed = in.Byte(26) | (in.Byte(27) << 8);
  const cv::Mat image = dravelon::MakeEyeFrame(synthetic);
  // The copy below takes the whole frame as one block, so the rows must follow each other without
  // gaps.
  if (!image.isContinuous() || image.total() != DRAVELON_FRAME_BYTES) {
    Fail("synthetic frame has the wrong shape");
  }
  std::memcpy(frame, image.data, DRAVELON_FRAME_BYTES);
  if (kind == 3 && tileLength > 0) {
    // The whole options byte also picks where the band starts, from row 0 to row 956 (255 * 960 /
    // 256), so at least four rows remain below it. With options 128 and a 10-byte tile, the band
    // is 11 rows from row 480.
    const size_t firstRow = options * 960u / 256u;
    const size_t rows = std::min<size_t>(1 + tileLength, 960 - firstRow);
    Tile(tile, tileLength, frame + firstRow * DRAVELON_FRAME_COLS,
         rows * DRAVELON_FRAME_COLS);
  }
}

// The limits dravelon.h promises a host that cannot take an exception: an
// eye inside them, in focus or not, never raises.
bool InsideDocumentedLimits(const int32_t* circle) {
  // Widened to 64 bits because the circles may hold any int, and y + r or r + 10 could overflow 32
  // bits.
  const int64_t x = circle[0], y = circle[1], r = circle[2];
  const bool everyEye = r >= 0 && x >= 20 && x <= 1260 && y + r <= 935 &&
                        r + 10 <= x && x <= 1269 - r && y + r <= 949 &&
                        y >= 10 - r;
  const bool inFocusEye = x >= 100 && x <= 1180 && y >= 100 && y <= 860;
  return everyEye && inFocusEye;
}

// What one call gave, copied out of its buffers. The count stays -1 when the call raised, since
// the assignment from the entry point never happened; WithNullPointer relies on that value.
struct Outcome {
  bool raised = false;
  int count = -1;
  int code = 0;
  std::string message;
  std::vector<unsigned char> window1;
  std::vector<unsigned char> window2;
};

// Both windows are filled with this byte before a call, so that a write can be told from a buffer
// left alone.
constexpr unsigned char kUntouched = 0xA5;
const int kRoundingModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD,
                               FE_TOWARDZERO};

using Entry = int (*)(const unsigned char*, const int32_t*, unsigned char**,
                     unsigned char**);

// Which pointer a call gets as null.
enum class NullPointer { kNone, kFrame, kWindow1, kBuffer1, kWindow2, kBuffer2 };

// Exactly sized heap blocks, so that AddressSanitizer sees any access past
// the areas the header allows.
Outcome Call(Entry entry, const unsigned char* frameSource,
             const int32_t* circleSource, NullPointer null = NullPointer::kNone) {
  const int32_t mode = circleSource[3];
  // Two-eye mode may read six ints, the other modes no more than the fourth. A read of the second
  // circle's y or r in one-eye mode therefore runs off the block.
  const size_t circleCount = mode > 0 ? 6 : 4;
  std::unique_ptr<int32_t[]> circles(new int32_t[circleCount]);
  std::copy(circleSource, circleSource + circleCount, circles.get());
  std::unique_ptr<unsigned char[]> frame(new unsigned char[DRAVELON_FRAME_BYTES]);
  std::memcpy(frame.get(), frameSource, DRAVELON_FRAME_BYTES);
  std::unique_ptr<unsigned char[]> first(new unsigned char[DRAVELON_WINDOW_BYTES]);
  std::unique_ptr<unsigned char[]> second(new unsigned char[DRAVELON_WINDOW_BYTES]);
  std::memset(first.get(), kUntouched, DRAVELON_WINDOW_BYTES);
  std::memset(second.get(), kUntouched, DRAVELON_WINDOW_BYTES);
  unsigned char* firstPointer = first.get();
  unsigned char* secondPointer = second.get();

  // A pointer the header says is never dereferenced is passed as null.
  unsigned char** window1 = mode < 0 ? nullptr : &firstPointer;
  unsigned char** window2 = mode > 0 ? &secondPointer : nullptr;
  unsigned char* nullBuffer = nullptr;
  // The chosen null replaces the pointer set up above. The buffer cases go through a separate null
  // variable, so firstPointer and secondPointer keep their values for the check after the call.
  if (null == NullPointer::kWindow1) window1 = nullptr;
  if (null == NullPointer::kBuffer1) window1 = &nullBuffer;
  if (null == NullPointer::kWindow2) window2 = nullptr;
  if (null == NullPointer::kBuffer2) window2 = &nullBuffer;
  const unsigned char* frameData = null == NullPointer::kFrame ? nullptr : frame.get();

  Outcome outcome;
  try {
    outcome.count = entry(frameData, circles.get(), window1, window2);
  } catch (const cv::Exception& error) {
    outcome.raised = true;
    outcome.code = error.code;
    // Takes the bare error text, not the formatted message that also carries the source location.
    outcome.message = error.err;
  } catch (...) {
    Fail("an exception other than cv::Exception left Dravelon");
  }

  if (firstPointer != first.get() || secondPointer != second.get()) {
    Fail("the caller's window pointers were changed");
  }
  if (std::memcmp(frame.get(), frameSource, DRAVELON_FRAME_BYTES) != 0) {
    Fail("the frame was written");
  }
  if (!std::equal(circles.get(), circles.get() + circleCount, circleSource)) {
    Fail("the circles were written");
  }
  if (!outcome.raised && (outcome.count < 0 || outcome.count > 2)) {
    Fail("the count is not 0, 1 or 2");
  }
  if (mode < 0 && (outcome.raised || outcome.count != 0)) {
    Fail("a negative x2 did not give 0");
  }
  // Only calls without a chosen null count here, as those may raise for the pointer alone. The
  // second circle must be inside the limits only when it is assessed, that is in two-eye mode.
  if (null == NullPointer::kNone && outcome.raised && mode >= 0 &&
      InsideDocumentedLimits(circleSource) &&
      (mode == 0 || InsideDocumentedLimits(circleSource + 3))) {
    Fail("a call with every circle inside the documented limits raised");
  }
  if (mode == 0 && !outcome.raised && outcome.count > 1) {
    Fail("one-eye mode counted two eyes");
  }
  outcome.window1.assign(first.get(), first.get() + DRAVELON_WINDOW_BYTES);
  outcome.window2.assign(second.get(), second.get() + DRAVELON_WINDOW_BYTES);
  const auto untouched = [](const std::vector<unsigned char>& window) {
    return std::all_of(window.begin(), window.end(),
                       [](unsigned char b) { return b == kUntouched; });
  };
  // A write shows as bytes other than 0xA5; a window that happened to be all
  // 0xA5 would pass unseen, which no input here can rely on.
  if (!outcome.raised && outcome.count == 0 &&
      !(untouched(outcome.window1) && untouched(outcome.window2))) {
    Fail("a buffer was written although no eye is in focus");
  }
  // With a single eye, whatever can raise must come before its window is written. In two-eye mode
  // the first window may already be there when the second eye raises, so the check is limited to
  // mode 0.
  if (outcome.raised && mode == 0 && !untouched(outcome.window1)) {
    Fail("a one-eye call raised after writing a window");
  }
  if ((outcome.raised || outcome.count < 2) && !untouched(outcome.window2)) {
    Fail("the second buffer was written without two eyes in focus");
  }
  return outcome;
}

// Compares everything in two outcomes except the message text, which CheckOneInput compares only
// between repeated calls of Dravelon itself. The label names the pair in the failure message.
void CheckSame(const Outcome& a, const Outcome& b, const char* between) {
  const auto fail = [between](const char* what) {
    Fail((std::string(between) + ": " + what).c_str());
  };
  if (a.raised != b.raised) fail("one call raised and the other did not");
  if (a.raised && a.code != b.code) fail("the calls raised different errors");
  if (a.count != b.count) fail("the calls counted differently");
  if (a.window1 != b.window1) fail("the first windows differ");
  if (a.window2 != b.window2) fail("the second windows differ");
}

// What a call with one null pointer must give, from the same call with none:
// StsNullPtr where the pointer would have been followed, with the windows
// written before that point, and otherwise the same outcome.
Outcome WithNullPointer(const Outcome& plain, NullPointer null, int32_t mode) {
  // Whether the plain call reached a window is read off its bytes: a window that is no longer all
  // 0xA5 was written, so its pointer was followed.
  const auto untouched = std::vector<unsigned char>(DRAVELON_WINDOW_BYTES, kUntouched);
  const bool firstWritten = plain.window1 != untouched;
  const bool secondWritten = plain.window2 != untouched;
  bool followed = false;
  Outcome expected = plain;
  switch (null) {
    case NullPointer::kNone: break;
    case NullPointer::kFrame:
      // A null frame is refused before any eye is assessed, so it raises in every mode but the
      // negative one, even where the plain call raised for a bad circle.
      followed = mode >= 0;
      expected.window1 = untouched;
      break;
    case NullPointer::kWindow1:
    case NullPointer::kBuffer1:
      // If the plain call wrote this window, the null call raises at that point, before the second
      // window. If it did not, the null goes unnoticed and the plain outcome stands, an exception
      // included.
      followed = firstWritten;
      expected.window1 = untouched;
      break;
    case NullPointer::kWindow2:
    case NullPointer::kBuffer2: followed = secondWritten; break;
  }
  if (!followed) return plain;
  expected.raised = true;
  expected.count = -1;
  expected.code = cv::Error::StsNullPtr;
  // The second window is untouched in every followed case. For example, if plain counted 2 and
  // window2 is null, the expected outcome is raised, count -1, the first window as in plain and
  // the second all 0xA5.
  expected.window2 = untouched;
  return expected;
}

}  // namespace

std::string CheckOneInput(const uint8_t* data, size_t size) {
  const Reader in(data, size);
  int32_t circles[6];
  for (int k = 0; k < 6; ++k) circles[k] = in.Int(4 * k);
  const uint8_t flags = in.Byte(24);
  if (flags & 1) FoldCircles(circles);

  std::vector<unsigned char> frame(DRAVELON_FRAME_BYTES);
  MakeFrame(in, circles, frame.data());

  const Outcome plain = Call(Dravelon, frame.data(), circles);
  // The straightforward formulation kept for the tests: the fast entry
  // point must give exactly what it gives.
  const Outcome direct = Call(dravelon::AssessFrameDirectly, frame.data(), circles);
  CheckSame(plain, direct, "Dravelon and the direct formulation");

  static const NullPointer kNullPointers[8] = {
      NullPointer::kNone,    NullPointer::kFrame,   NullPointer::kWindow1, NullPointer::kBuffer1,
      NullPointer::kWindow2, NullPointer::kBuffer2, NullPointer::kNone,    NullPointer::kNone};
  // Byte 25 gives the low two bits of the index and bit 7 of byte 24 the third. Byte 25 = 0x40
  // with byte 24 = 0x80 gives 1 + 4 = 5, the null second buffer.
  const NullPointer null = kNullPointers[(in.Byte(25) >> 6) | ((flags >> 7) << 2)];
  if (null != NullPointer::kNone) {
    CheckSame(Call(Dravelon, frame.data(), circles, null), WithNullPointer(plain, null, circles[3]),
              "a call with a null pointer and its expected outcome");
  }

  const int rounding = kRoundingModes[(flags >> 3) & 3];
  const int raisedFlags = (flags & 32) ? (FE_INEXACT | FE_DIVBYZERO | FE_INVALID) : 0;
  // The flags are cleared first, so that those found after the call are either the ones raised
  // here or ones that leaked out of it.
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(rounding);
  std::feraiseexcept(raisedFlags);
  const Outcome underHost = Call(Dravelon, frame.data(), circles);
  // The environment is read before anything else runs, then set back to the default so that the
  // comparisons and the next input do not run under the host's rounding.
  const int roundingAfter = std::fegetround();
  const int flagsAfter = std::fetestexcept(FE_ALL_EXCEPT);
  std::fesetenv(FE_DFL_ENV);
  if (roundingAfter != rounding) Fail("the host's rounding mode was not restored");
  // The harness's own work under the host mode may raise FE_INEXACT.
  if ((flagsAfter & ~FE_INEXACT) != (raisedFlags & ~FE_INEXACT)) {
    Fail("the host's floating-point flags were not restored");
  }
  if (plain.raised && plain.message != underHost.message) {
    Fail("the same call raised different messages");
  }
  CheckSame(plain, underHost, "the same call twice");
  // Describes the plain call, which every other call has by now been checked against; the replay
  // prints it for each input.
  return plain.raised ? "cv::Exception " + std::to_string(plain.code)
                      : "count " + std::to_string(plain.count);
}

}  // namespace dravelon_fuzz
