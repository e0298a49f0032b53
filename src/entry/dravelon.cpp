/*
 * Exposes AssessFrame under C linkage, with no record kept and its count returned.
 */
#include "dravelon.h"

#include "entry/entry.h"

extern "C" int Dravelon(const unsigned char* frameData, const int32_t* circles,
                        unsigned char** window1, unsigned char** window2) {
  return dravelon::AssessFrame(frameData, circles, window1, window2, nullptr);
}
