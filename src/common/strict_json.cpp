#include "common/strict_json.hpp"

#include <iterator>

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

// Accepts every value: the walk finds only the reader's own refusals.
class AnyValue : public StrictSax {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
};

}  // namespace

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

const char* json_kind_name(JsonKind k) {
    switch (k) {
        case JsonKind::null: return "null";
        case JsonKind::boolean: return "boolean";
        case JsonKind::integer: return "integer";
        case JsonKind::floating: return "floating point";
        case JsonKind::string: return "string";
        case JsonKind::map: return "map";
        case JsonKind::sequence: return "sequence";
    }
    return "value";
}

bool StrictSax::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann's message: "[json.exception.parse_error.101] parse error at line L, column C:
    // <what failed>[; last read: '<text>'][; expected <token>]". The part after "last read"
    // quotes the text, so only the text before it is kept.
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

Result<void, std::string> strict_sax_parse(const std::string& text, StrictSax& handler) {
    const char* furthest = text.data();
    TrackingIterator first{text.data(), &furthest};
    TrackingIterator last{text.data() + text.size(), &furthest};
    if (json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, true)) return {};
    const std::size_t read = static_cast<std::size_t>(furthest - text.data());
    if (!handler.error.empty()) return handler.error + at_position(text, read);
    // Syntax failures: the parser read up to and including the offending byte (or the end).
    return (handler.syntax_error.empty() ? std::string("syntax error") : handler.syntax_error) +
           at_position(text, text.empty() ? 0 : read);
}

Result<json, std::string> parse_json_text(const std::string& text) {
    AnyValue any;
    if (auto walked = strict_sax_parse(text, any); !walked) return std::move(walked).error();
    return json::parse(text);
}

}  // namespace rec
