#pragma once

#include <cstdint>

namespace dravelon {

// The whole call of Dravelon, in the floating-point environment it is given.
int AssessFrame(const unsigned char* frameData, const int32_t* circles,
                unsigned char** window1, unsigned char** window2);

}  // namespace dravelon
