#pragma once
#include <cstdint>
#include <string>

namespace rec {

// Eight lower-case hexadecimal digits of one 32-bit draw of a per-thread generator.
std::string random_tag();
// The same text for a given draw (for tests).
std::string format_tag(std::uint32_t draw);

}  // namespace rec
