/*
 * Turns a judged frame into table rows and rows into CSV text, all driven by one column table
 * built during static initialisation. Each column pairs a name and type with a function that reads
 * its value from a row, or gives an empty value where that kind of row has none. SweepRows splits
 * a frame into rows of the different kinds, ValuesOf runs the columns over each, and CsvRows
 * formats the result. A row only refers to its entry, so the entry must live until the values are
 * taken. Values are matched to columns purely by position, so header, lines and index lookups must
 * share the table's order.
 */
#include "frames/sweep_row.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "frames/circles.h"
#include "frames/eye_judging.h"

namespace dravelon::frames {

namespace {

using Row = SweepRowOf;

const Judgement& J(const Row& row) { return row.entry.judgement; }
// Valid only for a kEye row: for a kUnjudged row the number counts through the unjudged pupils
// instead.
const EyeRecord& Eye(const Row& row) { return J(row).report.record.eyes[row.number]; }
// A frame without pupils counts as judged, so its row still has a width and height and leaves the
// error blank.
bool Judged(const Row& row) { return row.kind != Row::kFailed && row.kind != Row::kUnmatched; }
bool IsEye(const Row& row) { return row.kind == Row::kEye; }
bool HasCircle(const Row& row) { return row.kind == Row::kEye || row.kind == Row::kUnjudged; }

// Anything but a kEye row is looked up among the unjudged pupils, so callers must check HasCircle
// first.
const EyeCircle& Circle(const Row& row) {
  return row.kind == Row::kEye ? J(row).pupils.circles[row.number].circle : J(row).unjudged[row.number].circle;
}

const DarkestPixels& Darkest(const Row& row) { return J(row).report.darkest; }
// With a count of 0 there is no level or position to give: darkest_count then reads 0 while
// darkest_level, darkest_x and darkest_y stay blank.
bool HasDarkest(const Row& row) { return IsEye(row) && Darkest(row).count > 0; }
cv::Point DarkestInFile(const Row& row) { return J(row).ToFile(Darkest(row).nearest); }

// Rays 3, 4 and 17 give "3 4 17"; with no commas in it, the text can go into the CSV unquoted.
std::string FlatRays(const EyeRecord& eye) {
  std::string flat;
  for (const int ray : eye.flatRays) flat += (flat.empty() ? "" : " ") + std::to_string(ray);
  return flat;
}

// The quality list may be shorter than the list of eyes, as when a frame is judged without
// quality, so the eye's number is checked against its size.
bool HasQuality(const Row& row) { return IsEye(row) && row.number < J(row).quality.size(); }

// The value of the component `index` of Components(): none where the eye's
// quality was not measured, or the component was not (its reason is in the
// JSON reports).
template <size_t index>
SweepValue ComponentValue(const Row& row) {
  if (!HasQuality(row)) return {};
  const std::optional<double>& value = Components(J(row).quality[row.number].components)[index].component->value;
  return value ? SweepValue(*value) : SweepValue();
}

// One column a component, named as Components() names it.
template <size_t... index>
std::vector<SweepColumn> ComponentColumns(std::index_sequence<index...>) {
  const std::vector<NamedComponent> named = Components(IrisQuality());
  // A column holds a plain function pointer, which cannot carry an index, so each component gets
  // its own instance of ComponentValue.
  return {SweepColumn{named[index].name, ColumnType::kNumber, &ComponentValue<index>}...};
}

// Has to be a compile-time constant for the index sequence; kColumns checks it against the real
// number of components.
constexpr size_t kComponentCount = 13;

// The lambdas are called only where their guard holds, so each reads only
// what its kind of row has.
#define VALUE(guard, expression) [](const Row& row) -> SweepValue { return (guard) ? SweepValue(expression) : SweepValue(); }

// The casts to long long pick the integer alternative of SweepValue. A confidence is given for an
// unjudged pupil, but for a judged eye only if the locator found it, so circles supplied by the
// caller leave it blank.
const std::vector<SweepColumn> kFirstColumns = {
    {"index", ColumnType::kInteger, VALUE(row.kind != Row::kUnmatched, static_cast<long long>(row.entry.item.index))},
    {"frame", ColumnType::kText, VALUE(true, row.entry.item.name)},
    {"seconds", ColumnType::kNumber, VALUE(row.entry.item.seconds, *row.entry.item.seconds)},
    {"width", ColumnType::kInteger, VALUE(Judged(row), static_cast<long long>(J(row).imageSize.width))},
    {"height", ColumnType::kInteger, VALUE(Judged(row), static_cast<long long>(J(row).imageSize.height))},
    {"located", ColumnType::kFlag, VALUE(Judged(row), J(row).pupils.located)},
    {"eye", ColumnType::kInteger, VALUE(IsEye(row), static_cast<long long>(row.entry.EyeId(row.number)))},
    {"eye_in_frame", ColumnType::kInteger, VALUE(IsEye(row), static_cast<long long>(row.number + 1))},
    {"x", ColumnType::kInteger, VALUE(HasCircle(row), static_cast<long long>(Circle(row).x))},
    {"y", ColumnType::kInteger, VALUE(HasCircle(row), static_cast<long long>(Circle(row).y))},
    {"r", ColumnType::kInteger, VALUE(HasCircle(row), static_cast<long long>(Circle(row).r))},
    {"confidence", ColumnType::kNumber,
     VALUE(row.kind == Row::kUnjudged || (IsEye(row) && J(row).pupils.located),
           row.kind == Row::kUnjudged ? J(row).unjudged[row.number].confidence
                                      : J(row).pupils.circles[row.number].confidence)},
    {"in_focus", ColumnType::kFlag, VALUE(IsEye(row), Eye(row).inFocus)},
    {"rule", ColumnType::kWord, VALUE(IsEye(row), std::string(RuleKey(Eye(row).rule)))},
    {"edge_sharpness", ColumnType::kNumber, VALUE(IsEye(row), Eye(row).measures.edgeSharpness)},
    {"texture_energy", ColumnType::kNumber, VALUE(IsEye(row), Eye(row).measures.textureEnergy)},
    {"second_opinion", ColumnType::kNumber, VALUE(IsEye(row), J(row).report.secondOpinions[row.number])},
    {"dark_level", ColumnType::kInteger, VALUE(IsEye(row), static_cast<long long>(J(row).report.record.darkLevel))},
    {"darkest_level", ColumnType::kInteger, VALUE(HasDarkest(row), static_cast<long long>(Darkest(row).level))},
    {"darkest_count", ColumnType::kInteger, VALUE(IsEye(row), static_cast<long long>(Darkest(row).count))},
    {"darkest_x", ColumnType::kInteger, VALUE(HasDarkest(row), static_cast<long long>(DarkestInFile(row).x))},
    {"darkest_y", ColumnType::kInteger, VALUE(HasDarkest(row), static_cast<long long>(DarkestInFile(row).y))},
    {"dark_level_outside_pupils", ColumnType::kFlag, VALUE(IsEye(row), J(row).DarkLevelOutsidePupils())},
    {"window_holds_padding", ColumnType::kFlag, VALUE(IsEye(row), static_cast<bool>(J(row).windowHoldsPadding[row.number]))},
    {"flat_rays", ColumnType::kWord, VALUE(IsEye(row) && !Eye(row).flatRays.empty(), FlatRays(Eye(row)))},
    {"iris_boundary_found", ColumnType::kFlag, VALUE(HasQuality(row), J(row).quality[row.number].boundary.has_value())},
};

const std::vector<SweepColumn> kLastColumns = {
    {"not_judged", ColumnType::kText, VALUE(row.kind == Row::kUnjudged, J(row).unjudged[row.number].reason)},
    {"error", ColumnType::kText, VALUE(!Judged(row), row.entry.error)},
};

#undef VALUE

// Must stay below kFirstColumns and kLastColumns: within a file, such objects are initialised in
// order of definition, and this one copies both.
const std::vector<SweepColumn> kColumns = [] {
  // Checked before the columns are made: with fewer components the names would be read past their
  // end, and with more the extra ones would be left out unnoticed.
  CV_Assert(Components(IrisQuality()).size() == kComponentCount);
  std::vector<SweepColumn> columns = kFirstColumns;
  const std::vector<SweepColumn> components = ComponentColumns(std::make_index_sequence<kComponentCount>());
  columns.insert(columns.end(), components.begin(), components.end());
  columns.insert(columns.end(), kLastColumns.begin(), kLastColumns.end());
  return columns;
}();

// The column type matters only for strings, which are quoted for kText and written bare otherwise.
// A missing value becomes an empty field, unlike a NaN, which is written as "nan".
std::string CsvField(const SweepValue& value, ColumnType type) {
  struct Text {
    ColumnType type;
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(long long number) const { return std::to_string(number); }
    std::string operator()(double number) const { return ExactNumber(number); }
    std::string operator()(bool flag) const { return flag ? "1" : "0"; }
    std::string operator()(const std::string& text) const { return type == ColumnType::kText ? CsvQuoted(text) : text; }
  };
  return std::visit(Text{type}, value);
}

}  // namespace

std::string ExactNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the conversion cannot run out of room. It writes no terminator, hence the string built from
  // the end pointer.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

const std::vector<SweepColumn>& SweepColumns() { return kColumns; }

size_t SweepColumnIndex(const std::string& name) {
  for (size_t i = 0; i < kColumns.size(); ++i) {
    if (kColumns[i].name == name) return i;
  }
  throw std::logic_error("no sweep column " + name);
}

// Gives exactly one value a column, blanks included, so that a position from SweepColumnIndex fits
// every line. The values own their strings and may outlive the row.
std::vector<SweepValue> ValuesOf(const Row& row) {
  std::vector<SweepValue> line;
  for (const SweepColumn& column : kColumns) line.push_back(column.value(row));
  return line;
}

std::vector<SweepValue> UnmatchedRowValues(const UnmatchedRow& unmatched, const std::string& csv) {
  SweepEntry entry;
  entry.item.name = unmatched.file.empty() ? csv + " line " + std::to_string(unmatched.line) : unmatched.file;
  entry.error = unmatched.error;
  return ValuesOf({entry, Row::kUnmatched, 0});
}

std::vector<std::vector<SweepValue>> SweepRows(const SweepEntry& entry) {
  std::vector<Row> rows;
  const Judgement& j = entry.judgement;
  if (!entry.ok) {
    rows.push_back({entry, Row::kFailed, 0});
  } else {
    // Keeps a frame with neither judged eyes nor unjudged pupils in the table instead of letting
    // it vanish.
    if (j.report.record.eyes.empty() && j.unjudged.empty()) rows.push_back({entry, Row::kNoPupil, 0});
    // Numbers restart at 0 for each list: one unjudged pupil and two eyes give kUnjudged 0, kEye 0
    // and kEye 1.
    for (size_t i = 0; i < j.unjudged.size(); ++i) rows.push_back({entry, Row::kUnjudged, i});
    for (size_t i = 0; i < j.report.record.eyes.size(); ++i) rows.push_back({entry, Row::kEye, i});
  }
  std::vector<std::vector<SweepValue>> values;
  for (const Row& row : rows) values.push_back(ValuesOf(row));
  return values;
}

std::string CsvHeader() {
  std::string line;
  for (const SweepColumn& column : kColumns) line += (line.empty() ? "" : ",") + std::string(column.name);
  return line + "\n";
}

// Rows must be laid out as ValuesOf gives them, since each field's type is looked up by its
// position. The header is not included, and no rows give an empty string.
std::string CsvRows(const std::vector<std::vector<SweepValue>>& rows) {
  std::string lines;
  for (const std::vector<SweepValue>& row : rows) {
    // The comma depends on the position, not on whether text came before: an unmatched row has a
    // blank index, so its line must begin with a comma.
    for (size_t i = 0; i < row.size(); ++i) lines += (i ? "," : "") + CsvField(row[i], kColumns[i].type);
    lines += "\n";
  }
  return lines;
}

}  // namespace dravelon::frames
