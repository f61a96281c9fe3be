#pragma once
// A minisign key pair made by the real minisign tool in a temporary folder, and helpers to
// sign files with it. Keys exist only for the test's lifetime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/base64.hpp"
#include "fakes/fake_app.hpp"

namespace rec::testing {

// The shared file helpers and temporary folder, under the names these tests use.
inline std::string read_text(const std::filesystem::path& p) { return fakes::read_text_file(p); }
inline void write_text(const std::filesystem::path& p, const std::string& text) { fakes::write_text_file(p, text); }
using TempFolder = fakes::TempDir;

// Runs a command of the test's own making (fixed tool names and temporary paths).
inline int run_quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()); }

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

struct MinisignKeys {
    std::filesystem::path pub, secret;

    // Makes a password-less key pair named `name` in `folder`.
    static MinisignKeys make(const std::filesystem::path& folder, const std::string& name) {
        MinisignKeys k{folder / (name + ".pub"), folder / (name + ".key")};
        EXPECT_EQ(run_quiet("minisign -G -W -p " + quoted(k.pub) + " -s " + quoted(k.secret)), 0);
        return k;
    }

    // The configured form: base64 of the whole public-key file.
    std::string pubkey_base64() const { return base64_encode(read_text(pub)); }

    // Signs `file` into `file`.minisig and answers the signature file's text.
    std::string sign(const std::filesystem::path& file, const std::string& comment, bool legacy = false) const {
        std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret) + " -m " +
                          quoted(file) + " -t '" + comment + "'";
        EXPECT_EQ(run_quiet(cmd), 0);
        return read_text(file.string() + ".minisig");
    }
};

}  // namespace rec::testing
