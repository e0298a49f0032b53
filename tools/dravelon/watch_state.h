// What `watch` shows and writes of a live session: the results file's line
// of each judged frame (its sweep rows from the one column table, with the
// capture time and latency), the page's state, the terminal's words, and
// the best frames saved into --out.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "dravelon/errors.h"
#include "frames/live_session.h"

namespace dravelon::tool {

// Members in the column table's order, as the sweep's rows have them.
using WatchJson = nlohmann::ordered_json;

// The frame's sweep rows, as the sweep's JSON Lines have them: an object a
// row under the table's column names.
WatchJson SweepRowsJson(const SweepEntry& entry);

// The --results line of a frame, newline included: index,
// captured_unix_seconds, latency_seconds and its rows.
std::string LiveResultLine(const LiveResult& result);

// Everything the page shows; `canSave` when there is an --out to save into.
WatchJson PageStateJson(const LiveSnapshot& snapshot, bool canSave);

// "in focus (strong edge)", as the sweep's text says it.
std::string VerdictText(const SweepEntry& entry, size_t eye);

// Writes each eye's best frames and their windows into `out` under names
// it makes, with best.json describing them; returns the files written.
// Throws OutputError (no --out, or a write failed).
std::vector<std::string> SaveBestFrames(const LiveSession& session, const std::string& out);

}  // namespace dravelon::tool
