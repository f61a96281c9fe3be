#pragma once
// Strict standard base64 (RFC 4648 alphabet, padding required): minisign keys and signatures,
// the update feed's signature field, the protected API key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rec {

// Bytes of a base64 text, or nothing when the text is not exact base64. Blanks and line
// breaks around the text are ignored; inside it they are not.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);

}  // namespace rec
