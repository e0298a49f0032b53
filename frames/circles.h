// Pupil circles from the command line and from circle CSV files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "eye/eye.h"

namespace dravelon::frames {

// "X,Y,R" (centre column, centre row, radius; decimals rounded to the
// nearest whole pixel, halves away from zero, as in circle CSVs). Throws
// InputError saying what is wrong with it.
EyeCircle ParseCircleText(const std::string& text);

// "eye 2 (x=880, y=460, r=36)"
std::string DescribeEye(int number, const EyeCircle& circle);

// Why the tool refuses one or two circles before assessing them (at most two
// eyes, each centre inside the frame, no negative radius), or "" if it
// does not. A second centre in column 0 or left of it would make the
// library assess fewer eyes, so it is refused too.
std::string CirclesProblem(const std::vector<EyeCircle>& eyes);

// A row of a CSV file, blank ones aside.
struct CsvRow {
  int line = 0;  // 1-based line it starts on
  std::vector<std::string> fields;
};

// Every row of a CSV file but blank lines, after a UTF-8 byte-order mark;
// CR LF, LF and a lone CR each end a line. Throws InputError if the file
// cannot be read or is no valid CSV.
std::vector<CsvRow> ReadCsvRows(const std::string& path);

// For a row read as one field that holds ';' or a tab: asks whether that is
// the separator, as "; is ';' the separator? ..."; else "".
std::string SeparatorQuestion(const std::vector<std::string>& fields);

// A circle as a CSV writes it, before it is rounded to whole pixels.
struct WrittenCircle {
  double x = 0, y = 0, r = 0;
};

// One data row of a circle CSV: file,x1,y1,r1[,x2,y2,r2].
struct CircleRow {
  int line = 0;            // 1-based line in the CSV
  std::string file;        // as written in the CSV
  std::vector<EyeCircle> eyes;
  std::vector<WrittenCircle> written;  // the same circles as written
  // The columns a header names that no circle is read from (a note, say),
  // with the row's values.
  std::vector<std::pair<std::string, std::string>> otherColumns;
  std::string problem;     // non-empty for a malformed row
};

// Every row of a circle CSV, as ReadCsvRows reads it, but a first row with
// no number after its first field (a header). A header that names the
// columns x1 (or x), y1 (or y), r1 (or r), and x2, y2, r2 for a second eye,
// with file (or frame; else the first column) has its rows read by those
// names, every other column ignored (a note, say), and a second eye left
// empty is none; otherwise a row is file,x1,y1,r1[,x2,y2,r2]. Numbers may
// have decimals, rounded to the nearest whole pixel (halves away from
// zero). Malformed rows come back with their problem set. Throws
// InputError if the file cannot be read.
std::vector<CircleRow> ReadCircleCsv(const std::string& path);

// `field` in double quotes, each quote in it doubled.
std::string CsvQuoted(const std::string& field);

// The text of a circle CSV: a header, file,x1,y1,r1,x2,y2,r2, and a row a
// frame with its one or two circles; each file (a video's frame as
// clip.avi#17) as a path from the folder of `csv`, where the CSV goes, so
// that a sweep reading it finds the frames wherever it is run.
std::string CircleCsvText(const std::vector<std::pair<std::string, std::vector<EyeCircle>>>& rows,
                          const std::string& csv);

}  // namespace dravelon::frames
