// One fuzz input through Dravelon, shared by the libFuzzer target and the
// corpus replay that runs without libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravelon_fuzz {

// Input layout (every field optional; missing bytes read as 0):
//   bytes  0..23  six little-endian int32: x1, y1, r1, x2, y2, r2
//   byte   24     bit 0: circles as given (0) or folded near the frame (1)
//                 bits 1-2: frame kind (see MakeFrame in fuzz_input.cpp)
//                 bits 3-4: the host's rounding mode for the second call
//                 bit 5: the host has floating-point flags raised
//                 bit 6: no synthetic eye is drawn at the first circle
//                 bit 7: with byte 25's bits 6-7, a pointer passed as null in
//                 a third call (0 none, 1 frame, 2 window1, 3 the buffer
//                 behind it, 4 window2, 5 the buffer behind it, 6-7 none)
//   byte   25     synthetic frame: bits 0-1 blur, bit 2 glint, bits 3-5 dead
//                 pixels
//   bytes 26..27  synthetic frame seed
//   bytes 28..    a tile repeated over the frame (or over a band of it)
//
// Calls Dravelon twice on the same arguments, the second time under the
// host environment picked above, once more with the null pointer picked
// above (which must raise StsNullPtr exactly where it would be followed),
// and the tests' direct formulation of the call once, and aborts with a message on stderr unless all three return the
// same count in 0..2 (or raise the same cv::Exception) and write the same
// windows, and the calls of Dravelon write only where the header says they
// may and leave the frame, circles, pointers and the host's floating-point
// environment as they were. Returns what the calls gave, as
// "count N" or "cv::Exception CODE".
std::string CheckOneInput(const uint8_t* data, size_t size);

}  // namespace dravelon_fuzz
