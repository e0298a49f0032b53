// The whole call done step by step as first written: a copy of the frame, an
// untouched clone, the dark level and the stretch each from a histogram of
// the full frame, a full-frame table lookup, then the eyes. The fast entry
// point must match it byte for byte, raised errors included.
#pragma once

#include <cstdint>

namespace dravelon {

int AssessFrameDirectly(const unsigned char* frameData, const int32_t* circles,
                        unsigned char** window1, unsigned char** window2);

}  // namespace dravelon
