// A CSV of hand-checked circles, file,x,y,r[,...] after a header line, as
// the measuring programs read them.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dravelon {

struct CircleRecord {
  std::string file;
  double x, y, r;
};

inline std::vector<CircleRecord> ReadCircles(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<CircleRecord> records;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    CircleRecord record;
    std::string x, y, r;
    if (!std::getline(fields, record.file, ',') || !std::getline(fields, x, ',') ||
        !std::getline(fields, y, ',') || !std::getline(fields, r, ',')) {
      continue;
    }
    record.x = std::stod(x), record.y = std::stod(y), record.r = std::stod(r);
    records.push_back(record);
  }
  return records;
}

}  // namespace dravelon
