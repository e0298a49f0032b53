// A sweep's JSON document as the tests read it: rows of the one column
// table, a row an eye, found by frame and eye.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace dravelon::command_testing {

// The row of frame `index` for eye `eye` (1 or 2), or with 0 the frame's row
// without an eye (a failed frame, one without a pupil, a pupil not judged).
inline nlohmann::json SweepRow(const nlohmann::json& document, size_t index, int eye = 0) {
  for (const nlohmann::json& row : document["rows"]) {
    if (row["index"] == index && (eye == 0 ? row["eye"].is_null() : row["eye"] == eye)) return row;
  }
  ADD_FAILURE() << "no row of frame " << index << (eye ? " for eye " + std::to_string(eye) : "");
  return nullptr;
}

// How many frames have rows.
inline size_t FramesWithRows(const nlohmann::json& document) {
  std::set<size_t> frames;
  for (const nlohmann::json& row : document["rows"]) {
    if (!row["index"].is_null()) frames.insert(row["index"].get<size_t>());
  }
  return frames.size();
}

// How many frames failed: rows with an index and an error.
inline size_t FailedFrames(const nlohmann::json& document) {
  size_t failed = 0;
  for (const nlohmann::json& row : document["rows"]) failed += !row["index"].is_null() && !row["error"].is_null();
  return failed;
}

}  // namespace dravelon::command_testing
