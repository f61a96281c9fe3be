#pragma once
// A temporary folder with a minisign key pair made by the real minisign tool, and helpers to
// sign files with it. Keys exist only for the test's lifetime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/base64.hpp"

namespace rec::testing {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Runs a command of the test's own making (fixed tool names and temporary paths).
inline int run_quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()); }

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "rec-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct MinisignKeys {
    std::filesystem::path pub, secret;

    // Makes a password-less key pair named `name` in `folder`.
    static MinisignKeys make(const std::filesystem::path& folder, const std::string& name) {
        MinisignKeys k{folder / (name + ".pub"), folder / (name + ".key")};
        EXPECT_EQ(run_quiet("minisign -G -W -p " + quoted(k.pub) + " -s " + quoted(k.secret)), 0);
        return k;
    }

    // The configured form: base64 of the whole public-key file.
    std::string pubkey_base64() const { return updater::base64_encode(read_text(pub)); }

    // Signs `file` into `file`.minisig and answers the signature file's text.
    std::string sign(const std::filesystem::path& file, const std::string& comment, bool legacy = false) const {
        std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret) + " -m " +
                          quoted(file) + " -t '" + comment + "'";
        EXPECT_EQ(run_quiet(cmd), 0);
        return read_text(file.string() + ".minisig");
    }
};

}  // namespace rec::testing
