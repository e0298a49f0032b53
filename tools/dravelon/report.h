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

// object[key] = name; a name that is not UTF-8 shows in it with U+FFFD for
// each stray byte, so it also goes into object[key + "Hex"] as the hex
// digits of all its bytes, from which the file can be found again.
void PutName(nlohmann::json& object, const std::string& key, const std::string& name);

// The cells a terminal gives the text: two for a wide character, none for a
// combining mark, one for any other character or stray byte.
size_t DisplayWidth(const std::string& text);

// Fixed four decimals, or "not a number".
std::string FormatMeasure(double value);

// "3, 7, 12", or "all 20"
std::string JoinRays(const std::vector<int>& rays);

}  // namespace dravelon::tool
