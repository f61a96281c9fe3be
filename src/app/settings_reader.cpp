// The strict reader of settings.json, on nlohmann's SAX interface: the object form (each known
// key at most once, typed, other keys skipped) or the array form (up to three values in field
// order). Descriptions end with the line and column and never quote the file's text: a plain
// API key may stand in it.
#include <array>
#include <string>

#include "app/settings.hpp"
#include "common/strict_json.hpp"
#include "common/text.hpp"

namespace rec {

namespace {

using Kind = JsonKind;
const char* kind_name(Kind k) { return json_kind_name(k); }

constexpr std::array<const char*, 3> field_names = {"recordFormat", "deepseekEnabled", "deepseekApiKey"};
constexpr std::array<Kind, 3> field_kinds = {Kind::string, Kind::boolean, Kind::string};

class SettingsHandler : public StrictSax {
public:
    StoredSettings result;

    bool null() override { return scalar(Kind::null, nullptr, nullptr); }
    bool boolean(bool v) override { return scalar(Kind::boolean, &v, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(Kind::integer, nullptr, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Kind::integer, nullptr, nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::floating, nullptr, nullptr); }
    bool string(string_t& v) override { return scalar(Kind::string, nullptr, &v); }
    bool binary(binary_t&) override { return fail("invalid type: binary, expected struct AppSettings"); }

    bool start_object(std::size_t) override { return open(Kind::map); }
    bool start_array(std::size_t) override { return open(Kind::sequence); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (skip_depth_ > 0) return true;
        pending_ = -2;  // an unknown key: its value is skipped
        for (int i = 0; i < 3; ++i) {
            if (k != field_names[i]) continue;
            if (seen_[i]) return fail(std::string("duplicate field `") + field_names[i] + "`");
            seen_[i] = true;
            pending_ = i;
        }
        return true;
    }

private:
    // Index of the field the next value belongs to; -1: the top-level value, -2: skip it.
    int field_for_value() {
        if (depth_ == 0) return -1;
        if (top_ == Kind::map) {
            const int f = pending_;
            pending_ = -2;
            return f;
        }
        return static_cast<int>(array_index_++);
    }

    bool scalar(Kind kind, const bool* b, std::string* s) {
        if (skip_depth_ > 0) return true;
        const int field = field_for_value();
        if (field == -1) return fail(std::string("invalid type: ") + kind_name(kind) + ", expected struct AppSettings");
        if (field == -2) return true;
        if (field >= 3) return fail("invalid length, expected an array of at most 3 elements");
        if (kind != field_kinds[field])
            return fail(std::string("invalid type: ") + kind_name(kind) + ", expected " +
                        (field_kinds[field] == Kind::string ? "a string" : "a boolean"));
        if (field == 0) result.record_format = std::move(*s);
        if (field == 1) result.deepseek_enabled = *b;
        if (field == 2) result.stored_key = std::move(*s);
        return true;
    }

    bool open(Kind kind) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        const int field = field_for_value();
        if (field == -1) {
            top_ = kind;
            depth_ = 1;
            return true;
        }
        if (field == -2) {
            skip_depth_ = 1;
            return true;
        }
        if (field >= 3) return fail("invalid length, expected an array of at most 3 elements");
        return fail(std::string("invalid type: ") + kind_name(kind) + ", expected " +
                    (field_kinds[field] == Kind::string ? "a string" : "a boolean"));
    }

    bool close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        depth_ = 0;
        return true;
    }

    int depth_ = 0;
    Kind top_ = Kind::null;
    int pending_ = -2;
    int skip_depth_ = 0;
    std::size_t array_index_ = 0;
    std::array<bool, 3> seen_{};
};

}  // namespace

Result<StoredSettings, std::string> parse_settings_text(const std::string& text) {
    // nlohmann skips a byte-order mark at the very start by itself; the caller has dropped one
    // already, so a second one is an error as any other unexpected byte.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::string("expected value at line 1 column 1");
    if (const std::size_t valid = valid_utf8_prefix(text); valid < text.size())
        return "invalid UTF-8" + at_position(text, valid);
    SettingsHandler handler;
    if (auto parsed = strict_sax_parse(text, handler); !parsed) return std::move(parsed).error();
    return std::move(handler.result);
}

}  // namespace rec
