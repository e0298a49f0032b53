#include "eye/eye.h"

#include <cstdint>
#include <cstring>

#include "common/cpu_variants.h"

namespace dravelon {

// OpenCV 4.6 enlarges an 8-bit image two times bilinearly in fixed point.
// Output column 2k + 1 lies a quarter of a pixel right of source column k,
// output column 2k a quarter left of it, rows likewise, and source indices
// are clamped to the image. Its horizontal pass weighs the nearer source
// pixel by 1536 and the farther by 512 (units of 1/2048): 512 * m, with
// m = 3 * nearer + farther in 0..1020. Its vertical pass, vector and scalar
// code alike, rounds the product of each of the two rows on its own:
//   ((1536 * (32 * mNear)) >> 16) + ((512 * (32 * mFar)) >> 16) + 2) >> 2
// = (floor(3 * mNear / 4) + floor(mFar / 4) + 2) >> 2
// = (48 * mNear + 128 + 64 * floor(mFar / 4)) >> 8,
// whose numerator stays below 2^16. Each source row is thus held as its
// term as the nearer row and as the farther row, per output column; an
// output byte is the high byte of a 16-bit sum.
namespace {

// One output byte of an even and one of the following odd column, stored
// as one unaligned 16-bit word.
typedef uint16_t __attribute__((may_alias, aligned(1))) OutputPair;

inline uint16_t HighBytes(uint16_t even, uint16_t odd) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<uint16_t>((even & 0xFF00) | (odd >> 8));
#else
  return static_cast<uint16_t>((even >> 8) | (odd & 0xFF00));
#endif
}

// The terms of one source row per output column, even and odd columns apart.
struct RowTerms {
  uint16_t* nearEven;
  uint16_t* nearOdd;
  uint16_t* farEven;
  uint16_t* farOdd;
};

// Replaces `terms` by those of `padded` (a source row of `cols` pixels with
// its first and last pixel repeated outside it); with kWriteRows, first
// writes the output row between the old row and the new one (`above`) and
// the one between the new row and the old (`below`).
template <bool kWriteRows>
inline void NextRow(const uint8_t* __restrict padded, int cols, const RowTerms& terms,
                    OutputPair* __restrict above, OutputPair* __restrict below) {
  uint16_t* __restrict nearEven = terms.nearEven;
  uint16_t* __restrict nearOdd = terms.nearOdd;
  uint16_t* __restrict farEven = terms.farEven;
  uint16_t* __restrict farOdd = terms.farOdd;
  for (int k = 0; k < cols; ++k) {
    const uint16_t centre = static_cast<uint16_t>(3 * padded[k + 1]);
    const uint16_t even = static_cast<uint16_t>(centre + padded[k]);
    const uint16_t odd = static_cast<uint16_t>(centre + padded[k + 2]);
    const uint16_t newNearEven = static_cast<uint16_t>(48 * even + 128);
    const uint16_t newNearOdd = static_cast<uint16_t>(48 * odd + 128);
    const uint16_t newFarEven = static_cast<uint16_t>((even & ~3) << 4);
    const uint16_t newFarOdd = static_cast<uint16_t>((odd & ~3) << 4);
    if (kWriteRows) {
      above[k] = HighBytes(static_cast<uint16_t>(nearEven[k] + newFarEven),
                           static_cast<uint16_t>(nearOdd[k] + newFarOdd));
      below[k] = HighBytes(static_cast<uint16_t>(newNearEven + farEven[k]),
                           static_cast<uint16_t>(newNearOdd + farOdd[k]));
    }
    nearEven[k] = newNearEven;
    nearOdd[k] = newNearOdd;
    farEven[k] = newFarEven;
    farOdd[k] = newFarOdd;
  }
}

// The first or the last output row: its near and far row are the same.
inline void WriteBorderRow(const RowTerms& terms, int cols, OutputPair* __restrict out) {
  for (int k = 0; k < cols; ++k) {
    out[k] = HighBytes(static_cast<uint16_t>(terms.nearEven[k] + terms.farEven[k]),
                       static_cast<uint16_t>(terms.nearOdd[k] + terms.farOdd[k]));
  }
}

}  // namespace

DRAVELON_WITH_CPU_VARIANTS
void EnlargeTwiceInFixedPoint(const cv::Mat& source, cv::Mat enlarged) {
  CV_Assert(source.type() == CV_8UC1 && enlarged.type() == CV_8UC1 &&
            enlarged.rows == source.rows * 2 && enlarged.cols == source.cols * 2);
  const int cols = source.cols;
  // On the stack for the 320-column window region: nothing is allocated
  // while the window is being written.
  cv::AutoBuffer<uint16_t, 4 * 320> buffer(4 * static_cast<size_t>(cols));
  cv::AutoBuffer<uint8_t, 320 + 2> padded(static_cast<size_t>(cols) + 2);
  const RowTerms terms{buffer.data(), buffer.data() + cols, buffer.data() + 2 * cols,
                       buffer.data() + 3 * cols};
  const auto paddedRow = [&](int row) {
    const uint8_t* pixels = source.ptr<uint8_t>(row);
    padded[0] = pixels[0];
    std::memcpy(padded.data() + 1, pixels, cols);
    padded[cols + 1] = pixels[cols - 1];
    return padded.data();
  };
  const auto outputRow = [&](int row) {
    return reinterpret_cast<OutputPair*>(enlarged.ptr<uint8_t>(row));
  };

  NextRow<false>(paddedRow(0), cols, terms, nullptr, nullptr);
  WriteBorderRow(terms, cols, outputRow(0));
  for (int row = 1; row < source.rows; ++row) {
    NextRow<true>(paddedRow(row), cols, terms, outputRow(2 * row - 1), outputRow(2 * row));
  }
  WriteBorderRow(terms, cols, outputRow(2 * source.rows - 1));
}

}  // namespace dravelon
