#pragma once
// Strict reading of JSON records on nlohmann's SAX interface: a handler derived from StrictSax
// checks keys and types as the parser walks the text, and every failure, the parser's own or
// the handler's, is described with the line and column where it was found. Descriptions never
// quote the text (it may hold a secret).
#include <string>

#include "common/error.hpp"
#include "common/json.hpp"

namespace rec {

// The kinds of JSON values, as type errors name them.
enum class JsonKind { null, boolean, integer, floating, string, map, sequence };
const char* json_kind_name(JsonKind kind);

class StrictSax : public nlohmann::json_sax<json> {
public:
    bool binary(binary_t&) override { return fail("invalid type: binary"); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override;

    // Set when the handler refused; the parser's own refusal is kept apart.
    std::string error;
    std::string syntax_error;

protected:
    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }
};

// " at line L column C" (1-based; a line feed ends its line) of the byte at index `last`.
std::string at_position(const std::string& text, std::size_t last);

// Walks the whole text (nothing may follow the value) with the handler. The error is the
// handler's or the parser's description followed by " at line L column C".
Result<void, std::string> strict_sax_parse(const std::string& text, StrictSax& handler);

// Any JSON text as a value; not JSON (a bare NaN or Infinity, a number out of range, a comment,
// bytes after the value, a lone surrogate, ill-formed UTF-8) gives the reader's description with
// " at line L column C".
Result<json, std::string> parse_json_text(const std::string& text);

}  // namespace rec
