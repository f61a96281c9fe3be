#pragma once
// The local-file server through which the page's audio element plays recordings (the web
// engine does not play media from a custom URI scheme). It listens on 127.0.0.1 at a random
// port, answers only addresses that carry its random token and the right Host header, and
// serves only regular files inside the recordings folder, by their resolved real path.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/error.hpp"

namespace httplib {
class Server;
}

namespace rec::shell {

class FileServer {
public:
    // Binds and starts serving on a thread of its own.
    static Result<std::unique_ptr<FileServer>, std::string> start(const std::filesystem::path& root);
    ~FileServer();  // stops the server and waits for its thread
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // "http://127.0.0.1:PORT/TOKEN"; a file's address is this plus its percent-encoded path.
    std::string base_url() const;
    int port() const { return port_; }
    const std::string& token() const { return token_; }

private:
    FileServer() = default;
    void install_routes();

    std::unique_ptr<httplib::Server> server_;
    std::filesystem::path root_;  // the real path of the recordings folder
    std::string token_;
    int port_ = 0;
    std::unique_ptr<std::thread> thread_;
};

}  // namespace rec::shell
