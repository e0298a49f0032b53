// JSON values as every output writes them.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace dravelon::outputs {

// A finite double, or null: JSON has no NaN or infinity.
template <class Json = nlohmann::json>
Json JsonNumber(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// object[key] = name; a name that is not UTF-8 shows in it with U+FFFD for
// each stray byte, so it also goes into object[key + "_hex"] as the hex
// digits of all its bytes, from which the file can be found again.
void PutName(nlohmann::json& object, const std::string& key, const std::string& name);

}  // namespace dravelon::outputs
