/*
 * Turns the page's JSON segment lists into typed vectors, or into a refusal that names the first
 * problem found. A table of fields per type drives shared templates: one lays out an element's
 * values in field order, the next reads them as numbers, and a small builder makes the struct. The
 * order of the tables therefore fixes both the array form of an element and the positions the
 * builders use.
 */
#include "commands/segment_args.hpp"

#include <array>
#include <optional>

#include "commands/command_table.hpp"

namespace rec {

namespace {

enum class Kind { float64, index };

struct Field {
    const char* key;
    Kind kind;
};

// Gives texts such as "invalid type: ..., expected f64", with the offending value described in the
// middle.
std::string invalid_type(const json& v, const char* expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

// Tests of one field's value (an index is read as an integer afterwards), or the refusal's detail.
Answer<double> read_float(const json& v) {
    if (!v.is_number()) return failure(invalid_type(v, "f64"));
    return v.get<double>();
}

// Only tests the value; the 0.0 is a placeholder. A double cannot hold every 64-bit integer
// exactly, so the builder takes the index from the JSON itself. Here -1 is an "invalid value",
// while 1.5 or a string is an "invalid type".
Answer<double> read_index(const json& v) {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) return 0.0;
    if (v.is_number_integer()) return failure("invalid value: " + describe_json_value(v) + ", expected u64");
    return failure(invalid_type(v, "u64"));
}

Answer<double> read_field(const json& v, Kind kind) { return kind == Kind::index ? read_index(v) : read_float(v); }

// The values of one element in field order. An object's wrong types are found before its
// first missing key, in field order (the JSON reader does not keep the page's key order).
template <std::size_t N>
Answer<std::array<json, N>> element_values(const json& element, const Field (&fields)[N], const std::string& name) {
    std::array<json, N> values;
    if (element.is_array()) {
        // The length is settled before any value is looked at. For the two-field split segment,
        // one value is refused as too short and three as too long.
        if (element.size() < N)
            return failure("invalid length " + std::to_string(element.size()) + ", expected " + name + " with " +
                           std::to_string(N) + " elements");
        if (element.size() > N)
            return failure("invalid length " + std::to_string(element.size()) + ", expected fewer elements in array");
        for (std::size_t i = 0; i < N; ++i) values[i] = element[i];
        return values;
    }
    if (!element.is_object()) return failure(invalid_type(element, name.c_str()));
    // A missing key is only remembered while the later fields are still checked. For {"endSecs":
    // "x"} the missing startSecs is noted first, yet the refusal is about the type of endSecs.
    // Keys outside the table are ignored.
    std::optional<std::string> missing;
    for (std::size_t i = 0; i < N; ++i) {
        const auto it = element.find(fields[i].key);
        if (it == element.end()) {
            if (!missing) missing = std::string("missing field `") + fields[i].key + "`";
            continue;
        }
        values[i] = *it;
        auto read = read_field(*it, fields[i].kind);
        if (!read) return failure(read.error());
    }
    if (missing) return failure(*missing);
    return values;
}

// The first bad element refuses the whole list; an empty array gives an empty list.
template <class T, std::size_t N, class Build>
Answer<std::vector<T>> parse_list(const json& value, const Field (&fields)[N], const std::string& name, Build build) {
    if (!value.is_array()) return failure(invalid_type(value, "a sequence"));
    std::vector<T> out;
    for (const json& element : value) {
        auto values = element_values(element, fields, name);
        if (!values) return failure(values.error());
        std::array<double, N> numbers{};
        for (std::size_t i = 0; i < N; ++i) {
            // Array elements get their first type check here. Object values were checked already,
            // so for them this read only fetches the number.
            auto read = read_field((*values)[i], fields[i].kind);
            if (!read) return failure(read.error());
            numbers[i] = *read;
        }
        out.push_back(build(numbers, *values));
    }
    return out;
}

// The order must match the builders below: n[1] is startSecs because it stands second here.
constexpr Field kAudioSegmentFields[] = {
    {"index", Kind::index}, {"startSecs", Kind::float64}, {"endSecs", Kind::float64}, {"durationSecs", Kind::float64}};
constexpr Field kSplitFields[] = {{"startSecs", Kind::float64}, {"endSecs", Kind::float64}};

}  // namespace

Answer<std::vector<AudioSegment>> parse_audio_segments(const json& value) {
    return parse_list<AudioSegment>(value, kAudioSegmentFields, "struct AudioSegment",
                                    [](const std::array<double, 4>& n, const std::array<json, 4>& v) {
                                        // The index comes from v[0], since n[0] holds only the
                                        // placeholder from read_index.
                                        return AudioSegment{v[0].get<std::uint64_t>(), n[1], n[2], n[3]};
                                    });
}

Answer<std::vector<SplitSegmentInput>> parse_split_segments(const json& value) {
    return parse_list<SplitSegmentInput>(value, kSplitFields, "struct SplitSegmentInput",
                                         [](const std::array<double, 2>& n, const std::array<json, 2>&) {
                                             return SplitSegmentInput{n[0], n[1]};
                                         });
}

}  // namespace rec
