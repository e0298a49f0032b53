// The one table of a sweep's columns: every row a frame gives holds a value
// for each column, of the column's type, and the CSV is made of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "frames/sweep_row.h"
#include "synthetic/eye_frame.h"

namespace dravelon::frames {
namespace {

// An empty cell passes for every column type, so a missing value is allowed anywhere; kText and
// kWord are both held as a string.
bool OfType(const SweepValue& value, ColumnType type) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  switch (type) {
    case ColumnType::kInteger: return std::holds_alternative<long long>(value);
    case ColumnType::kNumber: return std::holds_alternative<double>(value);
    case ColumnType::kFlag: return std::holds_alternative<bool>(value);
    case ColumnType::kText:
    case ColumnType::kWord: return std::holds_alternative<std::string>(value);
  }
  return false;
}

const std::vector<EyeCircle> kTwoEyes = {{400, 480, 40}, {880, 470, 38}};

// The image shows both eyes whatever `circles` holds, so an empty list with `located` true still
// yields two eyes, found in the picture. The item has no time, which leaves its seconds cell
// empty.
SweepEntry JudgedEntry(const std::vector<EyeCircle>& circles, bool located) {
  SyntheticFrameOptions options;
  options.eyes = kTwoEyes;
  SourceFrame source{{4, "f.png", "f.png", std::nullopt}, MakeEyeFrame(options), ""};
  FrameTask task{4, "f.png", "f.png", circles, "", located};
  return JudgeFrame(source, task, FitMode::kNone);
}

TEST(SweepRow, EveryRowHasAValueOfItsColumnsTypeAndTheNamesAreUnique) {
  std::set<std::string> names;
  // The insert reports false for a name already in the set, and the message then names the
  // duplicate.
  for (const SweepColumn& column : SweepColumns()) EXPECT_TRUE(names.insert(column.name).second) << column.name;

  SweepEntry failed;
  failed.item = {7, "gone.png", "gone.png", 1.5};
  failed.error = "gone.png: no such file";
  const std::vector<SweepEntry> entries = {failed, JudgedEntry(kTwoEyes, false), JudgedEntry({}, false),
                                           JudgedEntry({}, true)};
  // A failed frame and one judged without circles still give one row each; two eyes, given or
  // located, give two.
  const std::vector<size_t> rowCounts = {1, 2, 1, 2};
  for (size_t k = 0; k < entries.size(); ++k) {
    const auto rows = SweepRows(entries[k]);
    ASSERT_EQ(rows.size(), rowCounts[k]) << k;
    for (const auto& row : rows) {
      // Asserted first, since the loop below uses a cell's position to index the columns.
      ASSERT_EQ(row.size(), SweepColumns().size());
      for (size_t i = 0; i < row.size(); ++i) EXPECT_TRUE(OfType(row[i], SweepColumns()[i].type)) << SweepColumns()[i].name;
    }
  }
  const auto failedRow = SweepRows(failed)[0];
  EXPECT_EQ(std::get<std::string>(failedRow[SweepColumnIndex("error")]), failed.error);
  EXPECT_EQ(std::get<double>(failedRow[SweepColumnIndex("seconds")]), 1.5);
  // A failed frame leaves this cell empty rather than false.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(failedRow[SweepColumnIndex("located")]));
}

TEST(SweepRow, TheCsvIsTheTableItsHeaderAndOneLineARow) {
  const SweepEntry entry = JudgedEntry(kTwoEyes, false);
  const auto rows = SweepRows(entry);
  const std::string csv = CsvRows(rows);
  // Two rows give two newlines: each row ends its own line, and the header is not among them.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
  const std::string header = CsvHeader();
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), static_cast<long>(SweepColumns().size()) - 1);
  // Finding the prefix at position 0 means the header starts with it.
  EXPECT_EQ(header.rfind("index,frame,seconds,width,height,located,eye,", 0), 0u);
  // Eye 2 of the second row, with its own measure, exactly.
  const std::string second = csv.substr(csv.find('\n') + 1);
  const double edge = std::get<double>(rows[1][SweepColumnIndex("edge_sharpness")]);
  // The commas on both sides make the match a whole cell, so 1.5 is not found inside 11.52.
  EXPECT_NE(second.find("," + ExactNumber(edge) + ","), std::string::npos) << second;
  EXPECT_EQ(std::get<long long>(rows[1][SweepColumnIndex("eye")]), 2);
  // The empty cell after the name is the missing time, and the 0 before the eye number is
  // `located` as false.
  EXPECT_EQ(second.rfind("4,\"f.png\",,1280,960,0,2,", 0), 0u) << second;
}

}  // namespace
}  // namespace dravelon::frames
