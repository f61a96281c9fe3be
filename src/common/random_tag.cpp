/*
 * Formats 32-bit draws as zero-padded hexadecimal, so 255 gives 000000ff; each thread seeds its
 * own generator once, needing no lock.
 */
#include "common/random_tag.hpp"

#include <cstdio>
#include <random>

namespace rec {

std::string format_tag(std::uint32_t draw) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(draw));
    return buf;
}

std::string random_tag() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return format_tag(static_cast<std::uint32_t>(generator()));
}

}  // namespace rec
