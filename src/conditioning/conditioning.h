// Frame-level preparation shared by all eyes of a frame.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>

namespace dravelon {

// The lowest and the highest occupied bin of a gray-level histogram; low is
// 256 and high -1 when no bin is occupied.
struct OccupiedLevels {
  int low;
  int high;
};



// Levels from here up are not searched for the darkest level.
constexpr int kDarkLevelSearchLimit = 70;

// The dark level, at or below which a pupil-box pixel counts as pupil, of
// a frame whose darkest level present is `darkest`; any value from
// kDarkLevelSearchLimit up means none below the limit.
int DarkLevelForDarkest(int darkest);

// The occupied levels of the histogram with noiseCount 0, from one pass over
// the pixels: the darkest level present and the brightest one below 255.
OccupiedLevels FindOccupiedLevels(const unsigned char* pixels, size_t count);


// The 256-entry 8-bit table spreading the occupied levels over 0..255,
// into `table` (256 continuous 8-bit entries).
void FillStretchTable(const OccupiedLevels& levels, cv::Mat table);



}  // namespace dravelon
