// A sweep's results in every format are the rows of the one column table,
// under its names.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "frames/tests/temporary_folder.h"
#include "outputs/results_file.h"

namespace dravelon::outputs {
namespace {

using frames::SweepColumns;
using frames::SweepValue;

// A row as wide as the table, with four columns set and the rest left empty, which JSON shows as
// null. Columns are found by name, so the helper does not depend on their order.
std::vector<SweepValue> Row(const std::string& frame, double edge) {
  std::vector<SweepValue> row(SweepColumns().size());
  for (size_t i = 0; i < row.size(); ++i) {
    const std::string name = SweepColumns()[i].name;
    if (name == "index") row[i] = 3LL;
    if (name == "frame") row[i] = frame;
    if (name == "in_focus") row[i] = true;
    if (name == "edge_sharpness") row[i] = edge;
  }
  return row;
}

class ResultsFileTest : public testing_support::TemporaryFolderTest {
 protected:
  // The name must have a known extension, as the format is taken straight from the optional.
  // Finish comes before the file is read because a JSON document is in place only once its sink is
  // closed.
  std::string Written(const std::string& name, const std::vector<std::vector<SweepValue>>& rows) {
    const std::string path = Path(name);
    const ResultsFormat format = *ResultsFormatOf(path);
    ResultsWriter writer(format, ResultsFileSink(path, format));
    writer.Add(rows);
    writer.Finish({{"skipped", "[]"}});
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// ordered_json keeps members in the order parsed, so joining a line's keys with commas must give
// the CSV header exactly, order included. The NAN row shows where the formats part: null in JSON,
// nan in the CSV.
TEST_F(ResultsFileTest, JsonLinesAndTheDocumentHoldTheCsvsRowsUnderTheTablesNames) {
  const std::vector<std::vector<SweepValue>> rows = {Row("f1.png", 7.25), Row("f2.png", NAN)};
  const std::string csv = Written("r.csv", rows);
  std::istringstream lines(Written("r.jsonl", rows));
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(Written("r.json", rows));
  ASSERT_EQ(document["rows"].size(), 2u);
  EXPECT_EQ(document["skipped"], nlohmann::ordered_json::array());
  std::string header = csv.substr(0, csv.find('\n'));
  for (size_t k = 0; k < rows.size(); ++k) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(object, document["rows"][k]) << k;
    std::string names;
    for (const auto& [key, value] : object.items()) names += (names.empty() ? "" : ",") + key;
    EXPECT_EQ(names, header);
    EXPECT_EQ(object["index"], 3);
    EXPECT_EQ(object["in_focus"], true);
    EXPECT_TRUE(object["seconds"].is_null());
  }
  EXPECT_EQ(document["rows"][0]["edge_sharpness"], 7.25);
  EXPECT_TRUE(document["rows"][1]["edge_sharpness"].is_null()) << "JSON has no NaN";
  EXPECT_NE(csv.find(",nan,"), std::string::npos) << csv;
}

// The byte 0xff occurs in no UTF-8 text, so frame shows U+FFFD (EF BF BD) in its place, while
// frame_hex keeps the bytes: 66 is f, ff the stray one, 2e the dot and 706e67 png.
TEST_F(ResultsFileTest, ANameThatIsNotUtf8ComesAgainAsHex) {
  const nlohmann::json row = nlohmann::json::parse(JsonRow(Row("f\xff.png", 1)));
  EXPECT_EQ(row["frame"], "f\xEF\xBF\xBD.png");
  EXPECT_EQ(row["frame_hex"], "66ff2e706e67");
  EXPECT_FALSE(nlohmann::json::parse(JsonRow(Row("plain.png", 1))).contains("frame_hex"));
}

TEST(ResultsFormat, IsTheExtensionInAnyCase) {
  EXPECT_EQ(ResultsFormatOf("a/r.CSV"), ResultsFormat::kCsv);
  EXPECT_EQ(ResultsFormatOf("r.jsonl"), ResultsFormat::kJsonLines);
  EXPECT_EQ(ResultsFormatOf("r.Json"), ResultsFormat::kJsonDocument);
  EXPECT_EQ(ResultsFormatOf("r.txt"), std::nullopt);
  // The last of '.' and '/' is the slash here, so the folder's .json does not count.
  EXPECT_EQ(ResultsFormatOf("dir.json/r"), std::nullopt);
}

}  // namespace
}  // namespace dravelon::outputs
