// What a sweep shows of each frame (a line of text) and of the whole sweep;
// its rows, in every format, are frames/sweep_row.h's.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "dravelon/sweep_results.h"
#include "frames/sweep_row.h"

namespace dravelon::tool {

// "   3  frames/f3.png  eye 1: in focus (strong edge), edge 7.7718, ..."
// with the index and the name padded to the widths given.
std::string TextLine(const SweepEntry& entry, size_t indexWidth, size_t nameWidth);
// Before the first frame's line: where the circles come from, when the
// locator finds them; "" otherwise.
std::string TextOpening(const SweepPlan& plan);
// The sharpest frames per eye, the totals, the failures, the skipped
// entries and the files written, a piece at a time.
void TextClosing(const SweepTotals& totals, const std::function<void(const std::string&)>& write);

}  // namespace dravelon::tool
