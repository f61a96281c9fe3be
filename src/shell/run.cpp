#include "shell/run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include "app/app_state.hpp"
#include "commands/setup.hpp"
#include "common/fatal.hpp"
#include "common/runtime.hpp"
#include "shell/file_server.hpp"
#include "shell/save_dialog.hpp"
#include "shell/services.hpp"
#include "shell/texts.hpp"
#include "shell/web_renderer.hpp"
#include "shell/web_shell.hpp"

namespace rec {

namespace fs = std::filesystem;
using namespace rec::shell;

namespace {

StartFolders start_folders(const std::string& identifier) {
    StartFolders f;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.is_absolute()) f.executable = exe;
    fs::path cwd = fs::current_path(ec);
    if (!ec) f.current = cwd;
    const char* data = g_get_user_data_dir();
    if (data && *data) f.app_data = fs::path(data) / identifier;
    else f.app_data = std::string("no per-user data folder");
    return f;
}

// The exit: the exit-requested event at the first request (close button, SIGTERM, SIGINT,
// SIGHUP), then the end of the loop, after which the exit event follows.
struct ExitControl {
    AppHandle app;
    NativeSaveDialog* dialog = nullptr;
    bool requested = false;

    void request() {
        if (requested) return;
        requested = true;
        handle_run_event(app, RunEvent::ExitRequested);
        // An open save dialog runs a loop of its own; it must end for the event loop to end.
        if (dialog) dialog->dismiss();
        gtk_main_quit();
    }
};

gboolean on_exit_signal(gpointer data) {
    static_cast<ExitControl*>(data)->request();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int run(const ProgramVariant& variant) {
    choose_web_engine_environment();
    // 1-2. The builder and its services, in order: dialogs, process control, updater.
    auto states = std::make_shared<StateRegistry>();
    auto runtime = std::make_shared<Runtime>();
    auto save_dialog = std::make_shared<NativeSaveDialog>();
    UpdateServiceContext update_context;
    ExitControl exit_control;

    // 3-4. The setup hook is setup_app (below, when the loop starts); the command handler is
    // the program's command table, joined by the shell's services in one routing table (below).

    // 5. The built-in configuration, on its own thread.
    static const ShellConfig config = build_generated_context(embedded_asset_table());

    const StartFolders folders = start_folders(config.identifier);
    const fs::path user_data = folders.app_data ? folders.app_data.value() : fs::path();
    const char* cache = g_get_user_cache_dir();
    ShellOptions options{variant.automation, user_data / "webview",
                         fs::path(cache ? cache : "") / config.identifier / "webview"};

    // 6. The application: display, window `main` and its view.
    auto built = WebShell::build(config, options);
    if (!built) fatal_error(texts::kBuildFailed + built.error());
    std::unique_ptr<WebShell> shell = std::move(built.value());
    AppHandle app{shell->emitter(), save_dialog, runtime, states};
    exit_control.app = app;
    exit_control.dialog = save_dialog.get();
    shell->set_app(app);
    shell->on_close_request([&exit_control] { exit_control.request(); });

    update_context.config = &config;
    if (folders.executable) update_context.executable = *folders.executable;
    update_context.exit_handling = [&app] {
        handle_run_event(app, RunEvent::ExitRequested);
        handle_run_event(app, RunEvent::Exit);
    };

    std::unique_ptr<FileServer> file_server;
    std::vector<Command> routes = page_routes(config,
                                              {[&file_server]() -> std::optional<std::string> {
                                                   if (!file_server) return std::nullopt;
                                                   return file_server->base_url();
                                               },
                                               [&shell](const std::optional<std::string>& theme) {
                                                   shell->set_theme(theme);
                                               }},
                                              update_context);
    if (variant.test_commands)
        for (const auto& row : variant.test_commands->rows()) routes.push_back(row);
    shell->set_router(std::make_shared<CallRouter>(*config.capability, CommandTable(std::move(routes))));

    // 7. The page starts loading first, so the web engine's processes start while the setup hook
    // runs; no command is served before the loop runs, after the setup hook.
    shell->load_page();
    setup_app(app, shell.get(), folders, user_data);
    if (auto state = states->get<AppState>()) {
        state->chat_service = variant.chat_service;
        auto started = FileServer::start(state->recordings_dir);
        if (started) file_server = std::move(started.value());
        else g_warning("%s", started.error().c_str());
    }
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_exit_signal, &exit_control);
    shell->show();
    gtk_main();
    handle_run_event(app, RunEvent::Exit);
    return 0;
}

}  // namespace rec
