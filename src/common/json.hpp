#pragma once
// JSON types: typed records keep their declared key order (ojson); objects built key by key
// (event payloads) are written with sorted keys (json).
#include <nlohmann/json.hpp>

namespace rec {
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
}  // namespace rec
