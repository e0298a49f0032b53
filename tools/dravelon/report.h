// How a frame's assessment is shown: text for people, JSON for programs.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "dravelon/assessment.h"
#include "dravelon/circles.h"

namespace dravelon::tool {

// windowPaths[i] is where eye i's window went, "" for none.
void PrintFrameText(std::ostream& out, const std::string& frame, const FrameReport& report,
                    const std::vector<std::string>& windowPaths);

nlohmann::json EyeJson(const EyeRecord& eye, int number);
nlohmann::json FrameJson(const std::string& frame, const FrameReport& report,
                         const std::vector<std::string>& windowPaths);

// A finite double, or null: JSON has no NaN or infinity.
nlohmann::json JsonNumber(double value);

// Indented, with a final newline; bytes that are not UTF-8 (in a file
// name, say) are replaced rather than refused.
std::string DumpJson(const nlohmann::json& document);

// Fixed four decimals, or "not a number".
std::string FormatMeasure(double value);

// "3, 7, 12", or "all 20"
std::string JoinRays(const std::vector<int>& rays);

}  // namespace dravelon::tool
