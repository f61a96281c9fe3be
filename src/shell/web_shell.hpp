#pragma once
// The desktop shell on GTK 3 and WebKitGTK: window `main` with its web view, the embedded page
// behind the app:// scheme, the command channel, events to the page, the window's theme.
// Everything here runs on the main thread; post_to_main brings work from other threads there.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/app_handle.hpp"
#include "common/app_lifecycle.hpp"
#include "common/error.hpp"
#include "shell/call_router.hpp"
#include "shell/config.hpp"

typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace rec::shell {

// Where the page comes from: the embedded files, or in a development build (configured with
// RECORDER_DEV_SERVER) the page's development server.
#ifdef RECORDER_DEV_SERVER
inline constexpr const char* kPageOrigin = RECORDER_DEV_SERVER;
#else
inline constexpr const char* kPageOrigin = "app://localhost";
#endif

// Runs fn on the main loop: at once when called there, else queued.
void post_to_main(std::function<void()> fn);
bool on_main_thread();

struct ShellOptions {
    bool automation = false;  // web automation for WebDriver; only the test build turns it on
    std::filesystem::path web_data_dir;   // persistent local storage of the page
    std::filesystem::path web_cache_dir;
};

class WebShell final : public MainWindowPort {
public:
    // Opens the display and creates window `main` with its view (not shown yet).
    static Result<std::unique_ptr<WebShell>, std::string> build(const ShellConfig& config,
                                                                const ShellOptions& options);
    ~WebShell() override;

    void set_router(std::shared_ptr<CallRouter> router) { router_ = std::move(router); }
    void set_app(AppHandle app) { app_ = std::move(app); }
    // Called for the window's close button and, under automation, the view's close request.
    void on_close_request(std::function<void()> f) { close_request_ = std::move(f); }

    void load_page();
    void show();
    std::shared_ptr<EventEmitter> emitter() const { return emitter_; }

    // "light", "dark", or none to follow the system again.
    void set_theme(const std::optional<std::string>& theme);

    // MainWindowPort
    bool set_icon_rgba(std::span<const std::uint8_t> pixels, int width, int height) override;
    std::optional<MonitorInfo> primary_monitor() override;
    bool set_size(double width, double height) override;
    bool centre() override;

    struct Impl;
    void receive(JSCValue* message, WebKitScriptMessageReply* reply);
    void request_close();

private:
    WebShell() = default;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<CallRouter> router_;
    AppHandle app_;
    std::function<void()> close_request_;
    std::shared_ptr<EventEmitter> emitter_;
};

}  // namespace rec::shell
