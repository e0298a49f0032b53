// The fixed-point enlargement against cv::resize over the whole arithmetic.
// OpenCV's horizontal pass maps the two source pixels of an output column to
// the intermediate m = 3 * nearer + farther (0..1020), and its vertical pass
// maps the intermediates of the nearer and the farther source row to a
// byte. The tests read that map, as a table, off every pair of
// intermediates, and show that the reduction holds for the linked OpenCV:
// every output pixel, borders included, is the table's byte for its near and
// far intermediates, whatever levels make them up and whichever of its
// vector or scalar code computes it. The fixed-point enlargement gives the
// same bytes on all of those images.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "eye/eye.h"

namespace dravelon {
namespace {

constexpr int kIntermediates = 1021;

struct LevelPair {
  uchar nearer;
  uchar farther;
};

LevelPair PairFor(int intermediate) {
  const int nearer = std::min(255, intermediate / 3);
  return {static_cast<uchar>(nearer), static_cast<uchar>(intermediate - 3 * nearer)};
}

// The source index nearest to output index `out` (0) and the next nearest
// (1), clamped to a source of `size`.
int SourceIndex(int out, int size, int which) {
  const int nearest = out / 2;
  if (which == 0) return nearest;
  return std::clamp(out % 2 == 0 ? nearest - 1 : nearest + 1, 0, size - 1);
}

// The intermediate of every output column of every source row.
cv::Mat Intermediates(const cv::Mat& source) {
  cv::Mat m(source.rows, 2 * source.cols, CV_32SC1);
  for (int row = 0; row < source.rows; ++row) {
    const uchar* levels = source.ptr<uchar>(row);
    for (int x = 0; x < m.cols; ++x) {
      m.at<int>(row, x) = 3 * levels[SourceIndex(x, source.cols, 0)] + levels[SourceIndex(x, source.cols, 1)];
    }
  }
  return m;
}

// Output bytes by (near intermediate, far intermediate).
using Table = std::vector<uchar>;

// Pixels of `enlarged` that differ from the table's byte for their
// intermediates; the first of them is reported.
int64_t PixelsOffTheTable(const cv::Mat& source, const cv::Mat& enlarged, const Table& table) {
  const cv::Mat m = Intermediates(source);
  int64_t off = 0;
  for (int y = 0; y < enlarged.rows; ++y) {
    const int* nearM = m.ptr<int>(SourceIndex(y, source.rows, 0));
    const int* farM = m.ptr<int>(SourceIndex(y, source.rows, 1));
    const uchar* out = enlarged.ptr<uchar>(y);
    for (int x = 0; x < enlarged.cols; ++x) {
      const uchar expected = table[nearM[x] * kIntermediates + farM[x]];
      if (out[x] != expected && off++ == 0) {
        ADD_FAILURE() << "pixel (" << y << ", " << x << "): " << int(out[x]) << " for intermediates "
                      << nearM[x] << " near, " << farM[x] << " far, where the table has " << int(expected);
      }
    }
  }
  return off;
}

cv::Mat Resized(const cv::Mat& source) {
  cv::Mat enlarged;
  cv::resize(source, enlarged, cv::Size(2 * source.cols, 2 * source.rows), 0, 0, cv::INTER_LINEAR);
  return enlarged;
}

cv::Mat Enlarged(const cv::Mat& source, Enlargement enlarge = &EnlargeTwiceInFixedPoint) {
  cv::Mat enlarged(2 * source.rows, 2 * source.cols, CV_8UC1);
  enlarge(source, enlarged);
  return enlarged;
}

bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Pair i = near * 1021 + far of intermediates, near above far: in columns
// 2i, 2i + 1 of two rows, whose enlarged rows are long enough for OpenCV's
// vector code to do nearly all of them; or `stacked` in rows 2i, 2i + 1 of
// two columns, whose enlarged rows of four bytes are too short for any of
// its vector steps.
cv::Mat IntermediatePairs(bool stacked) {
  const int pairs = kIntermediates * kIntermediates;
  cv::Mat source = stacked ? cv::Mat(2 * pairs, 2, CV_8UC1) : cv::Mat(2, 2 * pairs, CV_8UC1);
  const auto put = [&](int pair, int row, const LevelPair& levels) {
    uchar* nearer = stacked ? &source.at<uchar>(2 * pair + row, 0) : &source.at<uchar>(row, 2 * pair);
    uchar* farther = stacked ? &source.at<uchar>(2 * pair + row, 1) : &source.at<uchar>(row, 2 * pair + 1);
    *nearer = levels.nearer;
    *farther = levels.farther;
  };
  for (int i = 0; i < pairs; ++i) {
    put(i, 0, PairFor(i / kIntermediates));
    put(i, 1, PairFor(i % kIntermediates));
  }
  return source;
}

// The table of the linked OpenCV, read where the side-by-side pairs have
// their near row on top.
const Table& ResizeTable() {
  static const Table table = [] {
    const cv::Mat enlarged = Resized(IntermediatePairs(false));
    Table t(kIntermediates * kIntermediates);
    for (size_t i = 0; i < t.size(); ++i) t[i] = enlarged.at<uchar>(1, 4 * static_cast<int>(i) + 1);
    return t;
  }();
  return table;
}

constexpr int kIntermediatesAtOnce = 16;

// Every pair of levels {a, b}, a <= b, in columns 2i, 2i + 1 of the even
// rows (the output columns of a source column pair take it both ways), and
// the pair for intermediate first + q repeated along odd row 2q + 1: each
// level pair next to each of the intermediates, above and below, as near row
// and as far row, and the first row alone.
cv::Mat LevelPairsNextTo(int first) {
  constexpr int kLevelPairs = 256 * 257 / 2;
  const int count = std::min(kIntermediatesAtOnce, kIntermediates - first);
  cv::Mat source(2 * count, 2 * kLevelPairs, CV_8UC1);
  uchar* levels = source.ptr<uchar>(0);
  for (int a = 0; a < 256; ++a) {
    for (int b = a; b < 256; ++b) {
      *levels++ = static_cast<uchar>(a);
      *levels++ = static_cast<uchar>(b);
    }
  }
  for (int q = 0; q < count; ++q) {
    source.row(0).copyTo(source.row(2 * q));
    const LevelPair pair = PairFor(first + q);
    uchar* repeated = source.ptr<uchar>(2 * q + 1);
    for (int i = 0; i < kLevelPairs; ++i) {
      repeated[2 * i] = pair.nearer;
      repeated[2 * i + 1] = pair.farther;
    }
  }
  return source;
}

TEST(OpenCvEnlargement, EachPixelDependsOnlyOnItsNearAndFarIntermediates) {
  const Table& table = ResizeTable();
  // Near row below, borders, columns across two pairs, and OpenCV's scalar
  // code.
  for (const cv::Mat& source : {IntermediatePairs(false), IntermediatePairs(true)}) {
    EXPECT_EQ(PixelsOffTheTable(source, Resized(source), table), 0);
  }
}

TEST(FixedPointEnlargement, EqualsResizeOnEveryPairOfIntermediates) {
  for (const cv::Mat& source : {IntermediatePairs(false), IntermediatePairs(true)}) {
    EXPECT_TRUE(SameBytes(Enlarged(source), Resized(source))) << source.size();
  }
}

// OpenCV's enlargement still follows the table when the level pairs vary
// in one row and the intermediate of the other runs through all values, and
// the fixed-point one gives its bytes.
TEST(LevelPairsNextToEveryIntermediate, ResizeFollowsTheTableAndFixedPointFollowsResize) {
  const Table& table = ResizeTable();
  for (int first = 0; first < kIntermediates; first += kIntermediatesAtOnce) {
    const cv::Mat source = LevelPairsNextTo(first);
    const cv::Mat resized = Resized(source);
    ASSERT_EQ(PixelsOffTheTable(source, resized, table), 0) << "next to intermediates from " << first;
    ASSERT_TRUE(SameBytes(Enlarged(source), resized)) << "next to intermediates from " << first;
  }
}

// Window regions, views into a frame with its row step, at every border and
// corner and in between; the library's choice as well as the kernel itself.
TEST(FixedPointEnlargement, EqualsResizeOnRegionsOfEveryPlacement) {
  cv::RNG rng(23);
  cv::Mat frame(960, 1280, CV_8UC1);
  for (int round = 0; round < 4; ++round) {
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    for (int leftKind = 0; leftKind < 3; ++leftKind) {
      for (int topKind = 0; topKind < 3; ++topKind) {
        const int left = leftKind == 0 ? 0 : leftKind == 2 ? 960 : rng.uniform(1, 960);
        const int top = topKind == 0 ? 0 : topKind == 2 ? 720 : rng.uniform(1, 720);
        const cv::Mat region = frame(cv::Rect(left, top, 320, 240));
        const cv::Mat expected = Resized(region);
        EXPECT_TRUE(SameBytes(Enlarged(region), expected)) << left << "," << top;
        EXPECT_TRUE(SameBytes(Enlarged(region, &EnlargeTwiceOnCallingThread), expected)) << left << "," << top;
      }
    }
  }
}

TEST(FixedPointEnlargement, EqualsResizeOnOtherSizes) {
  cv::RNG rng(29);
  cv::Mat frame(400, 700, CV_8UC1);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 1), cv::Size(1, 2), cv::Size(2, 2), cv::Size(3, 7),
                              cv::Size(8, 3), cv::Size(9, 4), cv::Size(21, 5), cv::Size(33, 2), cv::Size(321, 241),
                              cv::Size(700, 3)}) {
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(frame.cols - size.width, frame.rows - size.height)}) {
      const cv::Mat source = frame(cv::Rect(corner, size));
      EXPECT_TRUE(SameBytes(Enlarged(source), Resized(source))) << size << " at " << corner;
    }
  }
}

TEST(FixedPointEnlargement, RefusesOtherTypesAndSizes) {
  const cv::Mat source(4, 6, CV_8UC1, cv::Scalar(7));
  cv::Mat wrongSize(8, 13, CV_8UC1), colour(8, 12, CV_8UC3);
  EXPECT_THROW(EnlargeTwiceInFixedPoint(source, wrongSize), cv::Exception);
  EXPECT_THROW(EnlargeTwiceInFixedPoint(cv::Mat(4, 6, CV_8UC3), colour), cv::Exception);
}

// Kernels that differ from this OpenCV as another build or another CPU's
// code might: at one border pixel, or rounding the interpolation once.
void LastPixelOff(const cv::Mat& source, cv::Mat enlarged) {
  EnlargeTwiceInFixedPoint(source, enlarged);
  enlarged.at<uchar>(enlarged.rows - 1, enlarged.cols - 1) ^= 1;
}

void RoundedOnce(const cv::Mat& source, cv::Mat enlarged) {
  cv::resize(source, enlarged, enlarged.size(), 0, 0, cv::INTER_LINEAR_EXACT);
}

TEST(ChooseEnlargement, KeepsTheFixedPointKernelThatAgreesWithThisOpenCv) {
  EXPECT_TRUE(AgreesWithResizeOnProbes(&EnlargeTwiceInFixedPoint));
  EXPECT_EQ(ChooseEnlargement(&EnlargeTwiceInFixedPoint), &EnlargeTwiceInFixedPoint);
}

TEST(ChooseEnlargement, FallsBackToTheBandedResizeOnAnyDifference) {
  cv::Mat frame(960, 1280, CV_8UC1);
  cv::randu(frame, 0, 256);
  const cv::Mat region = frame(cv::Rect(37, 11, 320, 240));
  for (const Enlargement wrong : {&LastPixelOff, &RoundedOnce}) {
    cv::Mat fromWrong(480, 640, CV_8UC1);
    wrong(region, fromWrong);
    ASSERT_FALSE(SameBytes(fromWrong, Resized(region))) << "the kernel is not wrong on this region";
    EXPECT_FALSE(AgreesWithResizeOnProbes(wrong));
    const Enlargement chosen = ChooseEnlargement(wrong);
    EXPECT_EQ(chosen, &EnlargeTwiceByBandedResize);
    cv::Mat enlarged(480, 640, CV_8UC1);
    chosen(region, enlarged);
    EXPECT_TRUE(SameBytes(enlarged, Resized(region)));
  }
}

}  // namespace
}  // namespace dravelon
