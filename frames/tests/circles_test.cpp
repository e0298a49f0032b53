// Circle CSVs: one format, read by position or by a header's names, with
// decimals rounded to whole pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/circles.h"
#include "temporary_folder.h"

namespace {

using namespace dravelon;
using namespace dravelon::frames;

// Each test gets its files through the fixture's Write and Path, so the names it uses are relative
// to the test's own folder.
class CircleCsvTest : public testing_support::TemporaryFolderTest {};

// Flattens a row into one string, so that a whole file's rows compare in a single EXPECT_EQ. A row
// with a problem gives the problem alone, which is why the refused rows in the table below carry
// no file name.
std::string Circles(const CircleRow& row) {
  if (!row.problem.empty()) return row.problem;
  std::string text;
  // Every eye is described as number 1, so the six characters cut off the front do not depend on
  // which eye it is, and what is left starts at the bracket.
  for (const EyeCircle& c : row.eyes) text += (text.empty() ? "" : " ") + DescribeEye(1, c).substr(6);
  for (const auto& [column, value] : row.otherColumns) text += " [" + column + "=" + value + "]";
  return row.file + " " + text;
}

TEST_F(CircleCsvTest, RowsAreReadByPositionOrByTheNamesOfTheHeader) {
  const struct {
    const char* csv;
    std::vector<std::string> rows;
  } cases[] = {
      // Decimals round to the nearest pixel, halves away from zero.
      {"a.png,400.4,480.5,39.5\n", {"a.png (x=400, y=481, r=40)"}},
      {"file,x1,y1,r1,x2,y2,r2\na.png,400,480,40,880,470,38\nb.png,400,480,40\n",
       {"a.png (x=400, y=480, r=40) (x=880, y=470, r=38)", "b.png (x=400, y=480, r=40)"}},
      // evaluate's hand-checked files: a note, x, y, r by name.
      {"file,x,y,r,note\na.png,400.2,479.8,40.1,\"seen, twice\"\n", {"a.png (x=400, y=480, r=40) [note=seen, twice]"}},
      // Named columns in any order; a second eye left empty is none.
      {"note,r1,y1,x1,frame,x2,y2,r2\nok,40,480,400,a.png,,,\nok,40,480,400,b.png,880,470,38\n",
       {"a.png (x=400, y=480, r=40) [note=ok]", "b.png (x=400, y=480, r=40) (x=880, y=470, r=38) [note=ok]"}},
      {"name,cx,cy,radius\na.png,400,480,40\n", {"a.png (x=400, y=480, r=40)"}},
      {"a.png,400,4e1x,40\n", {"eye 1: '4e1x' is not a number"}},
      {"file,x,y,r,note\na.png,400\n", {"has 2 fields, too few for the columns its header names"}},
      {"a.png,400,480,40,note\n", {"has 5 fields; a row is file,x1,y1,r1 or file,x1,y1,r1,x2,y2,r2"}},
      {"a.png,400,480,9e9\n", {"eye 1: '9e9' does not fit a 32-bit int"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    // The cases share one file name; each file is read before the next case writes its own.
    const std::vector<CircleRow> rows = ReadCircleCsv(Write("c.csv", c.csv));
    std::vector<std::string> read;
    for (const CircleRow& row : rows) read.push_back(Circles(row));
    EXPECT_EQ(read, c.rows);
  }
}

// evaluate measures errors against the circle as written, not its rounding.
TEST_F(CircleCsvTest, EachRowKeepsItsCirclesAsWritten) {
  const std::vector<CircleRow> rows =
      ReadCircleCsv(Write("c.csv", "file,x,y,r,note\na.png,154.8,115.5,-0.4,glints\nb.png,1,2,3,\n"));
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].written.size(), 1u);
  // Compared exactly, without a tolerance: the text 154.8 must give the same double as the
  // literal.
  EXPECT_EQ(rows[0].written[0].x, 154.8);
  EXPECT_EQ(rows[0].written[0].y, 115.5);
  EXPECT_EQ(rows[0].written[0].r, -0.4);
  EXPECT_EQ(rows[0].eyes[0].y, 116);
  // -0.4 rounds to 0, so only the written circle still shows that the radius was negative.
  EXPECT_EQ(rows[0].eyes[0].r, 0);
  EXPECT_EQ(rows[1].written[0].x, 1.0);
  // The trailing comma of b.png's row is an empty note, which is kept as a column with an empty
  // value rather than dropped.
  EXPECT_EQ(rows[1].otherColumns, (std::vector<std::pair<std::string, std::string>>{{"note", ""}}));
}

TEST_F(CircleCsvTest, AWrittenCsvNamesFilesFromItsOwnFolderAndReadsBack) {
  const std::string csv = Path("out/c.csv");
  // The second argument is where the text will be saved, and the names are made relative to that
  // folder: frames/a.png seen from out/ becomes ../frames/a.png. The file itself is not there
  // until the Write below.
  const std::string text = CircleCsvText(
      {{Path("frames/a.png"), {{400, 480, 40}, {880, 470, 38}}}, {Path("frames/b,c.avi#3"), {{400, 480, 40}}}}, csv);
  EXPECT_EQ(text, "file,x1,y1,r1,x2,y2,r2\n../frames/a.png,400,480,40,880,470,38\n\"../frames/b,c.avi#3\",400,480,40\n");
  Write("out/c.csv", text);
  std::vector<std::string> read;
  for (const CircleRow& row : ReadCircleCsv(csv)) read.push_back(Circles(row));
  // Names come back as the CSV spells them, not joined to its folder, and the quoted comma stays
  // part of the name.
  EXPECT_EQ(read, (std::vector<std::string>{"../frames/a.png (x=400, y=480, r=40) (x=880, y=470, r=38)",
                                            "../frames/b,c.avi#3 (x=400, y=480, r=40)"}));
}

}  // namespace
