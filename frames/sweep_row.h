// The rows of a sweep: one table of columns, each with its name, its type
// and how its value comes from a judged frame. The CSV, JSON Lines, the
// JSON document and the Python package's DataFrame are all built from it,
// so they have the same columns under the same names.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "frames/sweep_plan.h"

namespace dravelon::frames {

enum class ColumnType {
  kInteger,
  kNumber,  // a double; NaN is a value, not a missing one
  kFlag,
  kText,    // free text (names, messages), quoted in the CSV
  kWord,    // a word of a fixed vocabulary, or numbers between spaces
};

// A row's value in one column, or std::monostate where the row has none.
using SweepValue = std::variant<std::monostate, long long, double, bool, std::string>;

// One of the rows a frame gives: a failed frame gets one, and so does a
// frame where no pupil was found; otherwise each located pupil left
// unjudged gets one, then each judged eye. A circle CSV row that names no
// frame gets one after the frames, with no index.
struct SweepRowOf {
  enum Kind { kFailed, kNoPupil, kUnjudged, kEye, kUnmatched };
  const SweepEntry& entry;
  Kind kind;
  size_t number;  // the unjudged pupil's or the eye's, 0-based
};

struct SweepColumn {
  const char* name;
  ColumnType type;
  SweepValue (*value)(const SweepRowOf& row);
};

// In their order in the CSV.
const std::vector<SweepColumn>& SweepColumns();

// Where the column `name` is in SweepColumns(); throws std::logic_error for
// a name no column has.
size_t SweepColumnIndex(const std::string& name);

// The rows of a frame in order, each a value a column.
std::vector<std::vector<SweepValue>> SweepRows(const SweepEntry& entry);

// The row of a circle CSV row that names no frame: its file (or "CSV line
// N" where it names none) and its error.
std::vector<SweepValue> UnmatchedRowValues(const UnmatchedRow& unmatched, const std::string& csv);

// The CSV's header line, and the lines of rows.
std::string CsvHeader();
std::string CsvRows(const std::vector<std::vector<SweepValue>>& rows);

// Shortest text that reads back as the same double ("nan", "inf" too).
std::string ExactNumber(double value);

}  // namespace dravelon::frames
