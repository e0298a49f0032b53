#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "conditioning/conditioning.h"
#include "eye/eye.h"

namespace dravelon {

// What one call read and decided, for the tools that show why a frame
// passed or failed.
struct FrameRecord {
  OccupiedLevels levels{};
  int darkLevel = 0;
  // One a judged eye, in the order of the circle array; when the call
  // raised, the last one names the region that left the frame.
  std::vector<EyeRecord> eyes;
};

// The whole call of Dravelon: every caller that judges a frame goes through
// it. With a record, it also keeps what it read; the count, the windows and
// the errors are the same either way.
int AssessFrame(const unsigned char* frameData, const int32_t* circles,
                unsigned char** window1, unsigned char** window2,
                FrameRecord* record);

}  // namespace dravelon
