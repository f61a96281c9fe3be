// The strict reader of settings.json, on nlohmann's SAX interface: the object form (each known
// key at most once, typed, other keys skipped) or the array form (up to three values in field
// order). Descriptions end with the line and column and never quote the file's text: a plain
// API key may stand in it.
#include <array>
#include <iterator>
#include <string>

#include "app/settings.hpp"
#include "common/text.hpp"

namespace rec {

namespace {

// Walks the text for the parser and remembers the furthest byte it has read, which is where
// a failure found by the handler is reported.
struct TrackingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    const char** furthest = nullptr;

    reference operator*() const {
        if (p > *furthest) *furthest = p;
        return *p;
    }
    TrackingIterator& operator++() {
        ++p;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto old = *this;
        ++p;
        return old;
    }
    bool operator==(const TrackingIterator& o) const { return p == o.p; }
};

enum class Kind { null, boolean, integer, floating, string, map, sequence };

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::null: return "null";
        case Kind::boolean: return "boolean";
        case Kind::integer: return "integer";
        case Kind::floating: return "floating point";
        case Kind::string: return "string";
        case Kind::map: return "map";
        case Kind::sequence: return "sequence";
    }
    return "value";
}

constexpr std::array<const char*, 3> field_names = {"recordFormat", "deepseekEnabled", "deepseekApiKey"};
constexpr std::array<Kind, 3> field_kinds = {Kind::string, Kind::boolean, Kind::string};

class SettingsHandler : public nlohmann::json_sax<json> {
public:
    StoredSettings result;
    std::string error;          // set when the handler refused
    std::string syntax_error;   // set when the parser refused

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

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // nlohmann's message: "[json.exception.parse_error.101] parse error at line L, column C:
        // <what failed>[; last read: '<text>'][; expected <token>]". The part after "last read"
        // quotes the file, so only the text before it is kept.
        // 406: a number too large; its message quotes the number.
        if (ex.id == 406) {
            syntax_error = "number out of range";
            return false;
        }
        std::string what = ex.what();
        const auto start = what.find(": ");
        what = start == std::string::npos ? "syntax error" : what.substr(start + 2);
        const auto quoted = what.find("; last read: '");
        if (quoted != std::string::npos) what.resize(quoted);
        syntax_error = what;
        return false;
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

    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }

    int depth_ = 0;
    Kind top_ = Kind::null;
    int pending_ = -2;
    int skip_depth_ = 0;
    std::size_t array_index_ = 0;
    std::array<bool, 3> seen_{};
};

// Line and column (1-based; a line feed ends its line) of the byte at index `last`.
std::string at_position(const std::string& text, std::size_t last) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i <= last && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

Result<StoredSettings, std::string> parse_settings_text(const std::string& text) {
    // nlohmann skips a byte-order mark at the very start by itself; the caller has dropped one
    // already, so a second one is an error as any other unexpected byte.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::string("expected value at line 1 column 1");
    if (const std::size_t valid = valid_utf8_prefix(text); valid < text.size())
        return "invalid UTF-8" + at_position(text, valid);
    SettingsHandler handler;
    const char* furthest = text.data();
    TrackingIterator first{text.data(), &furthest};
    TrackingIterator last{text.data() + text.size(), &furthest};
    const bool ok = json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, true);
    if (ok) return std::move(handler.result);
    if (!handler.error.empty())
        return handler.error + at_position(text, static_cast<std::size_t>(furthest - text.data()));
    // Syntax failures: the parser read up to and including the offending byte (or the end).
    const std::size_t read = static_cast<std::size_t>(furthest - text.data());
    return (handler.syntax_error.empty() ? std::string("syntax error") : handler.syntax_error) +
           at_position(text, text.empty() ? 0 : read);
}

}  // namespace rec
