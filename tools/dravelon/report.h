// How a frame's judgement is shown: text for people, JSON for programs.
// Every circle and pixel is given in the file's pixels.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "dravelon/errors.h"
#include "frames/frame_source.h"
#include "frames/judgement.h"
#include "outputs/json_text.h"
#include "outputs/sweep_summary.h"

namespace dravelon::tool {

// What the second opinion is, wherever it is shown beside the verdict.
constexpr const char* kSecondOpinionMeaning =
    "gradient energy / variance of the window region, not the library's verdict";

// windowPaths[i] is where eye i's window went, "" for none.
void PrintFrameText(std::ostream& out, const SourceItem& item, const Judgement& judgement,
                    const std::vector<std::string>& windowPaths);

// "clip.avi#17 at 0.567 s", or the name of an image file.
std::string ItemText(const SourceItem& item);

// "the dark level is set by 4 pixels at level 0 outside every pupil, e.g. at
// (12, 2): ...", or "" when a darkest pixel lies in a pupil box.
std::string DarkLevelWarning(const Judgement& judgement);

nlohmann::json EyeJson(const Judgement& judgement, size_t eye);
// The frame, where it came from, its placement, circles, darkest pixels
// and eyes.
nlohmann::json FrameJson(const SourceItem& item, const Judgement& judgement);

// Indented, with a final newline; bytes that are not UTF-8 (in a file
// name, say) are replaced rather than refused.
std::string DumpJson(const nlohmann::json& document);

// The cells a terminal gives the text: two for a wide character, none for a
// combining mark, one for any other character or stray byte.
size_t DisplayWidth(const std::string& text);

// `decimals` fixed decimals.
std::string FormatFixed(double value, int decimals);

// Fixed four decimals, or "not a number".
std::string FormatMeasure(double value);

// "3, 7, 12", or "all 20"
std::string JoinRays(const std::vector<int>& rays);

}  // namespace dravelon::tool
