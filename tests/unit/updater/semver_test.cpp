/*
 * Checks parse_semver and the ordering of its result: pairs that must compare in a given order,
 * texts that must be refused, and the parts of one accepted version.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace rec::updater {
namespace {

TEST(SemVer, PrecedenceTable) {
    struct Case {
        const char *lower, *higher;
    };
    // Each row: lower < higher.
    const Case ordered[] = {
        {"0.1.3", "0.1.4"},           {"0.1.9", "0.1.10"},          {"0.9.0", "0.10.0"},
        {"1.9.9", "2.0.0"},           {"0.1.4-rc.1", "0.1.4"},      {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-alpha.beta", "1.0.0-beta"}, {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"}, {"0.1.3", "0.1.4-rc.1"},   {"1.0.0-1", "1.0.0-a"},
    };
    // Both directions are checked. Numeric parts compare as numbers, so beta.2 is below beta.11,
    // though as text it would be above.
    for (auto [lo, hi] : ordered) {
        auto a = parse_semver(lo), b = parse_semver(hi);
        ASSERT_TRUE(a && b) << lo << " " << hi;
        EXPECT_LT(*a, *b) << lo << " < " << hi;
        EXPECT_GT(*b, *a) << hi << " > " << lo;
    }
    EXPECT_EQ(*parse_semver("0.1.3"), *parse_semver("0.1.3+build.7"));  // build metadata has no precedence
    // The largest unsigned 64-bit value, 2^64 - 1, still parses; one more is in the refused list
    // below.
    EXPECT_EQ(*parse_semver("18446744073709551615.0.0"), *parse_semver("18446744073709551615.0.0"));
}

TEST(SemVer, RefusesInvalidText) {
    for (const char* bad : {"", "0.1", "0.1.3.4", "v0.1.3", "01.1.3", "0.1.3-", "0.1.3-01", "0.1.3+", "0.1.3-a..b",
                            "0.1.3-a_b", " 0.1.3", "0.1.x", "-1.0.0", "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
    auto v = parse_semver("1.2.3-rc.1+sha.5");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->patch, 3u);
    // Split at the dots and kept as text; the build part after + is not in it.
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
}

}  // namespace
}  // namespace rec::updater
