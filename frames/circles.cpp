#include "frames/circles.h"

#include <csv.h>

#include <algorithm>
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
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A whole field as an int, or an explanation of why it is not one.
bool ParseInt(const std::string& field, int* value, std::string* problem) {
  const std::string text = Trim(field);
  if (text.empty()) {
    *problem = "an empty number";
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  if (error == std::errc::result_out_of_range) {
    *problem = "'" + text + "' does not fit a 32-bit int";
    return false;
  }
  if (error != std::errc() || stop != end) {
    *problem = "'" + text + "' is not a whole number";
    return false;
  }
  return true;
}

// Three fields from `fields[first]` on as a circle.
bool ParseCircle(const std::vector<std::string>& fields, size_t first, EyeCircle* circle,
                 std::string* problem) {
  return ParseInt(fields[first], &circle->x, problem) &&
         ParseInt(fields[first + 1], &circle->y, problem) &&
         ParseInt(fields[first + 2], &circle->r, problem);
}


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
    breaks += text[i] == '\n' ? (i == 0 || text[i - 1] != '\r') : text[i] == '\r';
  }
  return breaks;
}

void OnField(void* data, size_t length, void* collector) {
  auto* c = static_cast<CsvCollector*>(collector);
  c->fields.emplace_back(static_cast<const char*>(data), length);
  c->linesInFields += LineBreaks(c->fields.back());
  c->afterCarriageReturn = false;
}

// A header names the columns: no field after the first is a number.
bool IsHeader(const std::vector<std::string>& fields) {
  int value = 0;
  std::string problem;
  return fields.size() > 1 && std::none_of(fields.begin() + 1, fields.end(), [&](const std::string& field) {
           return ParseInt(field, &value, &problem);
         });
}

// `terminator` is the CR or LF that ended the row, each of CR LF reported
// on its own, or -1 at the end of the file.
void OnRowEnd(int terminator, void* collector) {
  auto* c = static_cast<CsvCollector*>(collector);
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

CircleRow CircleRowOf(const CsvRow& csvRow) {
  const std::vector<std::string>& fields = csvRow.fields;
  CircleRow row;
  row.line = csvRow.line;
  row.file = Trim(fields[0]);
  if (fields.size() != 4 && fields.size() != 7) {
    row.problem = "has " + std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                  "; a row is file,x1,y1,r1 or file,x1,y1,r1,x2,y2,r2" + SeparatorQuestion(fields);
  } else if (row.file.empty()) {
    row.problem = "has no file name";
  } else {
    for (size_t first = 1; first < fields.size(); first += 3) {
      EyeCircle circle{};
      std::string problem;
      if (!ParseCircle(fields, first, &circle, &problem)) {
        row.problem = "eye " + std::to_string(first / 3 + 1) + ": " + problem;
        break;
      }
      row.eyes.push_back(circle);
    }
    if (row.problem.empty()) row.problem = CirclesProblem(row.eyes);
  }
  return row;
}

}  // namespace

std::string DescribeEye(int number, const EyeCircle& c) {
  return "eye " + std::to_string(number) + " (x=" + std::to_string(c.x) + ", y=" +
         std::to_string(c.y) + ", r=" + std::to_string(c.r) + ")";
}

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

std::string CirclesProblem(const std::vector<EyeCircle>& eyes) {
  if (eyes.empty()) return "no eye given";
  if (eyes.size() > 2) return "at most two eyes per frame, got " + std::to_string(eyes.size());
  for (size_t i = 0; i < eyes.size(); ++i) {
    const EyeCircle& c = eyes[i];
    const std::string eye = DescribeEye(static_cast<int>(i) + 1, c) + ": ";
    if (c.x < 1 || c.x >= DRAVELON_FRAME_COLS || c.y < 0 || c.y >= DRAVELON_FRAME_ROWS) {
      return eye + "the pupil centre must lie in the 1280 x 960 frame, at 1 <= x <= 1279 and 0 <= y <= 959";
    }
    if (c.r < 0) return eye + "the radius must not be negative";
  }
  return "";
}

std::vector<CsvRow> ReadCsvRows(const std::string& path) {
  std::error_code error;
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
  if (csv_init(&parser, CSV_STRICT | CSV_REPALL_NL | CSV_STRICT_FINI) != 0) {
    throw InputError(path + ": cannot set up the CSV reader");
  }
  CsvCollector collector;
  const size_t parsed = csv_parse(&parser, text.data(), text.size(), OnField, OnRowEnd, &collector);
  const bool failed = parsed != text.size() ||
                      csv_fini(&parser, OnField, OnRowEnd, &collector) != 0;
  const std::string reason = failed ? csv_strerror(csv_error(&parser)) : "";
  csv_free(&parser);
  if (failed) {
    throw InputError(path + " line " + std::to_string(collector.line) + ": " + reason);
  }
  return collector.rows;
}

std::vector<CircleRow> ReadCircleCsv(const std::string& path) {
  const std::vector<CsvRow> csvRows = ReadCsvRows(path);
  std::vector<CircleRow> rows;
  for (size_t i = 0; i < csvRows.size(); ++i) {
    if (i == 0 && IsHeader(csvRows[0].fields)) continue;
    rows.push_back(CircleRowOf(csvRows[i]));
  }
  return rows;
}

}  // namespace dravelon::frames
