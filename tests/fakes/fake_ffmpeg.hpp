#pragma once
// A stand-in ffmpeg: a shell script that logs its arguments (one call per line, arguments
// separated by tabs) and then runs a given body. Tests hand its path to the run functions.
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/fake_app.hpp"

namespace rec::testing {

class FakeFfmpeg {
public:
    // body: shell commands run after the call is logged; "$@" are the arguments.
    FakeFfmpeg(const std::filesystem::path& dir, const std::string& body, const std::string& name = "ffmpeg")
        : path_(dir / name), log_(dir / (name + ".calls")) {
        fakes::write_text_file(path_, "#!/bin/sh\n"
                          "first=1; for a in \"$@\"; do if [ $first = 1 ]; then first=0; else printf '\\t' >> '" +
                              log_.string() + "'; fi; printf '%s' \"$a\" >> '" + log_.string() +
                              "'; done; printf '\\n' >> '" + log_.string() + "'\n" + body + "\n");
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    const std::filesystem::path& path() const { return path_; }

    // Every call's arguments, in order.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        const std::string text = fakes::read_text_file(log_);
        std::size_t pos = 0;
        while (pos < text.size()) {
            const auto nl = text.find('\n', pos);
            const std::string line = text.substr(pos, nl - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            std::vector<std::string> args;
            std::size_t start = 0;
            while (true) {
                const auto tab = line.find('\t', start);
                args.push_back(line.substr(start, tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            if (line.empty()) args.clear();
            out.push_back(std::move(args));
        }
        return out;
    }

private:
    std::filesystem::path path_;
    std::filesystem::path log_;
};

}  // namespace rec::testing
