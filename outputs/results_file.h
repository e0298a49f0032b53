// A sweep's results as files: CSV (a row an eye), JSON Lines (the same rows,
// an object a line) and a JSON document ({"rows": [...], ...}), all made
// from the one table of frames/sweep_row.h, under its column names.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frames/sweep_row.h"

namespace dravelon::outputs {

enum class ResultsFormat { kCsv, kJsonLines, kJsonDocument };

// By the name's extension, in any case: .csv, .jsonl or .json.
std::optional<ResultsFormat> ResultsFormatOf(const std::string& path);

// Where an output's bytes go, a unit (a row, a frame) at a time.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view unit) = 0;
  virtual void Close() {}
};

// CSV and JSON Lines grow in place, so that the rows done are there even if
// the run is killed; a JSON document is renamed into place when closed.
std::unique_ptr<ByteSink> ResultsFileSink(const std::string& path, ResultsFormat format);
// Writes to an open descriptor (standard output), each unit at once.
std::unique_ptr<ByteSink> DescriptorSink(int fd, const std::string& name);

// One row as a JSON object, its members in the table's order. Numbers
// that are not finite are null, as JSON has none; text that is not UTF-8
// comes again, as the hex digits of all its bytes, in a member of its own
// (frame_hex beside frame).
nlohmann::ordered_json JsonRowObject(const std::vector<frames::SweepValue>& row);
// JsonRowObject as one line, text that is not UTF-8 shown with U+FFFD for
// each stray byte.
std::string JsonRow(const std::vector<frames::SweepValue>& row);

class ResultsWriter {
 public:
  // Writes the CSV's header or the document's opening.
  ResultsWriter(ResultsFormat format, std::unique_ptr<ByteSink> sink);
  void Add(const std::vector<std::vector<frames::SweepValue>>& rows);
  // `members`: (key, JSON text) for a document to hold after its rows;
  // the other formats have none.
  void Finish(const std::vector<std::pair<std::string, std::string>>& members = {});

 private:
  ResultsFormat format_;
  std::unique_ptr<ByteSink> sink_;
  size_t rows_ = 0;
};

}  // namespace dravelon::outputs
