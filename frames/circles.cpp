/*
 * Reads eye circles from a CSV file or from one X,Y,R text, and writes them back as CSV.
 * ReadCircleCsv has ReadCsvRows feed the file to libcsv, whose callbacks OnField and OnRowEnd
 * gather rows in a CsvCollector; CircleColumns then settles whether rows are read by header name
 * or by position, and CircleRowOf converts each one. A fault in one row is kept in that row's
 * problem so that the others are still read, while a file that cannot be opened or parsed throws
 * InputError.
 */
#include "frames/circles.h"

#include <csv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dravelon.h"
#include "frames/input_error.h"

namespace dravelon::frames {

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // Blank text has to return here, since substr throws when it starts at npos.
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A field as a whole pixel: a number, decimals rounded to the nearest
// whole one (halves away from zero), or an explanation of why it is not one.
bool ParsePixel(const std::string& field, int* value, std::string* problem, double* written = nullptr) {
  const std::string text = Trim(field);
  if (text.empty()) {
    *problem = "an empty number";
    return false;
  }
  const char* end = text.data() + text.size();
  double number = 0;
  // from_chars takes no leading plus sign, so one is stepped over; the text is known not to be
  // empty by now.
  const auto [stop, error] = std::from_chars(text.data() + (text[0] == '+'), end, number);
  // An out-of-range result is let through to the next check, so that "1e999" is reported as too
  // large and not as no number. "12px" fails because stop is short of end, and "inf" and "nan",
  // which from_chars accepts, fail isfinite.
  if ((error != std::errc() && error != std::errc::result_out_of_range) || stop != end || !std::isfinite(number)) {
    *problem = "'" + text + "' is not a number";
    return false;
  }
  const double rounded = std::round(number);
  // Checked on the double before the cast, because casting a value outside int is undefined.
  // Rounding comes first, so 2147483647.4 still fits.
  if (error == std::errc::result_out_of_range || rounded < std::numeric_limits<int>::min() ||
      rounded > std::numeric_limits<int>::max()) {
    *problem = "'" + text + "' does not fit a 32-bit int";
    return false;
  }
  *value = static_cast<int>(rounded);
  if (written) *written = number;
  return true;
}

// Three fields from `fields[first]` on as a circle.
bool ParseCircle(const std::vector<std::string>& fields, size_t first, EyeCircle* circle,
                 std::string* problem, WrittenCircle* written = nullptr) {
  WrittenCircle exact;
  // Stops at the first bad field, so problem tells of that one and circle may be left partly
  // filled. The caller must make sure that three fields exist from first on.
  const bool parsed = ParsePixel(fields[first], &circle->x, problem, &exact.x) &&
                      ParsePixel(fields[first + 1], &circle->y, problem, &exact.y) &&
                      ParsePixel(fields[first + 2], &circle->r, problem, &exact.r);
  if (parsed && written) *written = exact;
  return parsed;
}

// What the libcsv callbacks carry from one call to the next: the finished rows, the fields of the
// row being read and the line count used in messages.
struct CsvCollector {
  std::vector<CsvRow> rows;
  std::vector<std::string> fields;
  int line = 1;              // where the row being read starts
  int linesInFields = 0;     // line breaks inside its quoted fields
  bool afterCarriageReturn = false;
};

// Line breaks in `text`: CR LF, a lone LF and a lone CR count one each.
int LineBreaks(const std::string& text) {
  int breaks = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // An LF counts unless a CR stands right before it, so "a\r\nb\n" gives 2: the CR, nothing for
    // its LF, then the last LF.
    breaks += text[i] == '\n' ? (i == 0 || text[i - 1] != '\r') : text[i] == '\r';
  }
  return breaks;
}

void OnField(void* data, size_t length, void* collector) {
  auto* c = static_cast<CsvCollector*>(collector);
  // Copied, because libcsv reuses the buffer behind data for later fields.
  c->fields.emplace_back(static_cast<const char*>(data), length);
  c->linesInFields += LineBreaks(c->fields.back());
  c->afterCarriageReturn = false;
}

// A header names the columns: no field after the first is a number.
bool IsHeader(const std::vector<std::string>& fields) {
  int value = 0;
  std::string problem;
  // One number after the first field makes the row data: "a.png,x,480,40" is therefore read as a
  // row and gets its own problem instead of being skipped as a header. A row of one field is never
  // a header.
  return fields.size() > 1 && std::none_of(fields.begin() + 1, fields.end(), [&](const std::string& field) {
           return ParsePixel(field, &value, &problem);
         });
}

std::string Lower(const std::string& text) {
  std::string lower = Trim(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Where a row's file and circles are: the columns a header names file (or
// frame), x1 (or x), y1 (or y), r1 (or r) and x2, y2, r2, the others
// ignored; without such names, the fields in the order of
// file,x1,y1,r1[,x2,y2,r2].
struct CircleColumns {
  // While this is false, CircleRowOf goes by position and does not consult the other members.
  bool named = false;
  size_t file = 0;
  std::vector<std::array<size_t, 3>> eyes;  // named: the columns of each eye's x, y, r
  std::vector<std::string> header;          // named: the header's fields

  bool Reads(size_t column) const {
    return column == file || std::any_of(eyes.begin(), eyes.end(), [&](const std::array<size_t, 3>& eye) {
             return std::find(eye.begin(), eye.end(), column) != eye.end();
           });
  }

  static CircleColumns Of(const std::vector<std::string>* header) {
    CircleColumns columns;
    if (!header) return columns;
    std::map<std::string, size_t> at;
    // emplace keeps the first of two columns with the same name.
    for (size_t i = 0; i < header->size(); ++i) at.emplace(Lower((*header)[i]), i);
    const auto find = [&](std::initializer_list<const char*> names) -> std::optional<size_t> {
      for (const char* name : names) {
        if (const auto found = at.find(name); found != at.end()) return found->second;
      }
      return std::nullopt;
    };
    const auto x1 = find({"x1", "x"}), y1 = find({"y1", "y"}), r1 = find({"r1", "r"});
    // Without a full first eye the names are of no use and rows are read by position;
    // ReadCircleCsv still skips the header row.
    if (!x1 || !y1 || !r1) return columns;
    columns.named = true;
    columns.file = find({"file", "frame"}).value_or(0);
    columns.eyes.push_back({*x1, *y1, *r1});
    const auto x2 = find({"x2"}), y2 = find({"y2"}), r2 = find({"r2"});
    // A second eye needs all three names; otherwise those present count as other columns.
    if (x2 && y2 && r2) columns.eyes.push_back({*x2, *y2, *r2});
    // Columns in the order of file,x1,y1,r1[,x2,y2,r2] and no others are
    // read by position, which says more of a row with fields missing.
    const bool inOrder = columns.file == 0 && columns.eyes[0] == std::array<size_t, 3>{1, 2, 3} &&
                         header->size() == 1 + 3 * columns.eyes.size() &&
                         (columns.eyes.size() == 1 || columns.eyes[1] == std::array<size_t, 3>{4, 5, 6});
    // "frame,x,y,r" is in order and read by position. "file,x1,y1,r1,blur" has five columns where
    // one eye makes four, so it is read by name and blur ends up in otherColumns.
    columns.named = !inOrder;
    if (columns.named) columns.header = *header;
    return columns;
  }
};

// `terminator` is the CR or LF that ended the row, each of CR LF reported
// on its own, or -1 at the end of the file.
void OnRowEnd(int terminator, void* collector) {
  auto* c = static_cast<CsvCollector*>(collector);
  // Blank lines, and the LF of a CR LF, arrive here without fields; they store no row but still
  // pass through the line count below.
  if (!c->fields.empty() && !(c->fields.size() == 1 && Trim(c->fields[0]).empty())) {
    c->rows.push_back({c->line, std::move(c->fields)});
  }
  c->fields.clear();
  const bool secondHalfOfCrLf = terminator == '\n' && c->afterCarriageReturn;
  c->line += c->linesInFields + (terminator >= 0 && !secondHalfOfCrLf);
  c->linesInFields = 0;
  c->afterCarriageReturn = terminator == '\r';
}

}  // namespace

std::string SeparatorQuestion(const std::vector<std::string>& fields) {
  // A row written with another separator holds no commas and so arrives as a single field, as
  // "a.png;400;480;40" does. The text returned is meant to be appended to a message.
  if (fields.size() != 1) return "";
  for (const char* separator : {";", "\t"}) {
    if (fields[0].find(separator) != std::string::npos) {
      const std::string shown = separator[0] == '\t' ? "a tab" : "';'";
      return "; is " + shown + " the separator? The fields of a row are separated by commas";
    }
  }
  return "";
}

namespace {

// A row by the header's names: a second eye whose fields are all empty or
// missing is no eye.
CircleRow NamedCircleRowOf(const CsvRow& csvRow, const CircleColumns& columns) {
  const std::vector<std::string>& fields = csvRow.fields;
  // A column beyond the end of a short row reads as empty.
  const auto field = [&](size_t column) { return column < fields.size() ? Trim(fields[column]) : std::string(); };
  CircleRow row;
  row.line = csvRow.line;
  row.file = field(columns.file);
  if (row.file.empty()) {
    row.problem = "has no file name";
    return row;
  }
  const std::array<size_t, 3>& first = columns.eyes[0];
  // Only the file and the first eye must be present. With the file in column 0 and x1, y1, r1 in
  // columns 2, 3 and 4, a row needs five fields; missing ones after that read as empty.
  if (fields.size() <= std::max({columns.file, first[0], first[1], first[2]})) {
    row.problem = "has " + std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                  ", too few for the columns its header names";
    return row;
  }
  for (size_t eye = 0; eye < columns.eyes.size(); ++eye) {
    const std::vector<std::string> values = {field(columns.eyes[eye][0]), field(columns.eyes[eye][1]),
                                             field(columns.eyes[eye][2])};
    // Only a wholly empty second eye is left out; a partly filled one goes on to ParseCircle and
    // is reported as "eye 2: an empty number".
    if (eye > 0 && values[0].empty() && values[1].empty() && values[2].empty()) break;
    EyeCircle circle{};
    WrittenCircle written;
    std::string problem;
    if (!ParseCircle(values, 0, &circle, &problem, &written)) {
      row.problem = "eye " + std::to_string(eye + 1) + ": " + problem;
      return row;
    }
    // eyes and written grow together, so an index means the same eye in both: rounded here, as
    // written there.
    row.eyes.push_back(circle);
    row.written.push_back(written);
  }
  for (size_t column = 0; column < columns.header.size(); ++column) {
    if (!columns.Reads(column)) row.otherColumns.emplace_back(columns.header[column], field(column));
  }
  // The range check comes last, so a row whose circles are out of range still keeps its eyes and
  // other columns beside the problem.
  row.problem = CirclesProblem(row.eyes);
  return row;
}

CircleRow CircleRowOf(const CsvRow& csvRow, const CircleColumns& columns) {
  if (columns.named) return NamedCircleRowOf(csvRow, columns);
  const std::vector<std::string>& fields = csvRow.fields;
  CircleRow row;
  row.line = csvRow.line;
  // The first field exists because OnRowEnd stores no row without fields.
  row.file = Trim(fields[0]);
  if (fields.size() != 4 && fields.size() != 7) {
    row.problem = "has " + std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                  "; a row is file,x1,y1,r1 or file,x1,y1,r1,x2,y2,r2" + SeparatorQuestion(fields);
  } else if (row.file.empty()) {
    row.problem = "has no file name";
  } else {
    // first takes the values 1 and 4, where x1 and x2 stand, and first / 3 + 1 turns them into eye
    // 1 and eye 2.
    for (size_t first = 1; first < fields.size(); first += 3) {
      EyeCircle circle{};
      WrittenCircle written;
      std::string problem;
      if (!ParseCircle(fields, first, &circle, &problem, &written)) {
        row.problem = "eye " + std::to_string(first / 3 + 1) + ": " + problem;
        break;
      }
      row.eyes.push_back(circle);
      row.written.push_back(written);
    }
    // Skipped after a parse failure, so that the more exact message is not replaced.
    if (row.problem.empty()) row.problem = CirclesProblem(row.eyes);
  }
  return row;
}

}  // namespace

std::string DescribeEye(int number, const EyeCircle& c) {
  return "eye " + std::to_string(number) + " (x=" + std::to_string(c.x) + ", y=" +
         std::to_string(c.y) + ", r=" + std::to_string(c.r) + ")";
}

// Splits at every comma without regard to quotes, so a trailing comma makes a fourth, empty field
// and is refused. Only the number format is checked here; the caller needs CirclesProblem for the
// ranges.
EyeCircle ParseCircleText(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 3) {
    throw InputError("expected X,Y,R (centre column, centre row, radius), got " +
                     std::to_string(fields.size()) + " field" + (fields.size() == 1 ? "" : "s"));
  }
  EyeCircle circle{};
  std::string problem;
  if (!ParseCircle(fields, 0, &circle, &problem)) throw InputError(problem);
  return circle;
}

// Returns the first problem found, or "" when the one or two eyes are acceptable.
std::string CirclesProblem(const std::vector<EyeCircle>& eyes) {
  if (eyes.empty()) return "no eye given";
  if (eyes.size() > 2) return "at most two eyes per frame, got " + std::to_string(eyes.size());
  for (size_t i = 0; i < eyes.size(); ++i) {
    const EyeCircle& c = eyes[i];
    const std::string eye = DescribeEye(static_cast<int>(i) + 1, c) + ": ";
    // Column 0 is refused because a positive x2 is what asks for a second eye. Only the centre is
    // tested against the frame, not how far the radius reaches.
    if (c.x < 1 || c.x >= DRAVELON_FRAME_COLS || c.y < 0 || c.y >= DRAVELON_FRAME_ROWS) {
      return eye + "the pupil centre must lie in the 1280 x 960 frame, at 1 <= x <= 1279 and 0 <= y <= 959";
    }
    if (c.r < 0) return eye + "the radius must not be negative";
  }
  return "";
}

std::vector<CsvRow> ReadCsvRows(const std::string& path) {
  std::error_code error;
  // The error_code overloads report failure by their result, so the InputError below is thrown and
  // not a filesystem_error.
  if (!std::filesystem::is_regular_file(path, error)) {
    throw InputError(path + ": " +
                     (std::filesystem::exists(path, error) ? "is not a regular file" : "no such file"));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path + ": cannot be read: " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Spreadsheets start their UTF-8 files with a byte-order mark.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  csv_parser parser;
  // The strict flags turn a misplaced quote, or one still open at the end of the file, into an
  // error. CSV_REPALL_NL reports each CR and LF outside quotes, blank lines included, which the
  // line count in OnRowEnd relies on.
  if (csv_init(&parser, CSV_STRICT | CSV_REPALL_NL | CSV_STRICT_FINI) != 0) {
    throw InputError(path + ": cannot set up the CSV reader");
  }
  CsvCollector collector;
  const size_t parsed = csv_parse(&parser, text.data(), text.size(), OnField, OnRowEnd, &collector);
  // csv_parse returns fewer bytes than given when it stops at an error, and csv_fini is then not
  // called. After a full parse csv_fini delivers a last row that has no line break after it.
  const bool failed = parsed != text.size() ||
                      csv_fini(&parser, OnField, OnRowEnd, &collector) != 0;
  const std::string reason = failed ? csv_strerror(csv_error(&parser)) : "";
  csv_free(&parser);
  if (failed) {
    // The count moves only at row ends, so this is the line where the faulty row starts.
    throw InputError(path + " line " + std::to_string(collector.line) + ": " + reason);
  }
  return collector.rows;
}

std::string CsvQuoted(const std::string& field) {
  // Room for the worst case, every character a quote to be doubled, plus the enclosing pair. For
  // a"b that reserves 8 bytes; csv_write reports the 6 it needs and resize cuts the rest.
  std::string quoted(field.size() * 2 + 2, '\0');
  quoted.resize(csv_write(quoted.data(), quoted.size(), field.data(), field.size()));
  return quoted;
}

std::string CircleCsvText(const std::vector<std::pair<std::string, std::vector<EyeCircle>>>& rows,
                          const std::string& csv) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::absolute(fs::path(csv).parent_path()).lexically_normal();
  std::string text = "file,x1,y1,r1,x2,y2,r2\n";
  for (const auto& [file, circles] : rows) {
    // Relative to the CSV's own folder, worked out from the path text alone: for /d/out/c.csv,
    // /d/in/a.png becomes ../in/a.png.
    const std::string relative = fs::absolute(file).lexically_normal().lexically_relative(folder).string();
    // A bare comma, quote or line break would break up the row, so such paths are quoted.
    if (relative.find_first_of(",\"\r\n") == std::string::npos && Trim(relative) == relative) {
      text += relative;
    } else {
      text += CsvQuoted(relative);
    }
    // A frame with one eye gets four fields under the seven-column header; ReadCircleCsv accepts
    // that because this header is in order and its rows are read by position.
    for (const EyeCircle& c : circles) {
      text += "," + std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.r);
    }
    text += "\n";
  }
  return text;
}

std::vector<CircleRow> ReadCircleCsv(const std::string& path) {
  const std::vector<CsvRow> csvRows = ReadCsvRows(path);
  // Only the first row that is not blank can be a header; an empty file gives no rows at all.
  const bool header = !csvRows.empty() && IsHeader(csvRows[0].fields);
  const CircleColumns columns = CircleColumns::Of(header ? &csvRows[0].fields : nullptr);
  std::vector<CircleRow> rows;
  // Rows with a problem are returned too, in file order, so the caller must look at problem before
  // using the eyes.
  for (size_t i = header ? 1 : 0; i < csvRows.size(); ++i) rows.push_back(CircleRowOf(csvRows[i], columns));
  return rows;
}

}  // namespace dravelon::frames
