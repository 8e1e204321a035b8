// The one JSON type of the program: records keep their keys in column order.
#pragma once

#include <nlohmann/json.hpp>

namespace velk {
using Json = nlohmann::ordered_json;
}  // namespace velk
