#include "shell/services.hpp"

#include "shell/texts.hpp"

namespace rec::shell {

void install_core_services(ServiceTable& table, const ShellConfig& config, CoreServiceHooks hooks) {
    auto answer_text = [](std::string text) {
        return [text](ServiceCall& call) { call.responder->resolve(json(text).dump()); };
    };
    table["app.name"] = answer_text(config.product_name);
    table["app.version"] = answer_text(config.version);
    table["app.identifier"] = answer_text(config.identifier);

    // Events are broadcast to the page, which keeps its own listeners; a subscription only
    // has to pass the capability.
    auto answer_null = [](ServiceCall& call) { call.responder->resolve("null"); };
    table["event.listen"] = answer_null;
    table["event.unlisten"] = answer_null;

    table["fs.base"] = [base = hooks.file_server_base](ServiceCall& call) {
        if (auto url = base()) return call.responder->resolve(json(*url).dump());
        call.responder->reject_text(texts::kNoFileServer);
    };

    table["window.set_theme"] = [set = hooks.set_theme](ServiceCall& call) {
        const json theme = call.args.value("theme", json());
        if (theme.is_null()) {
            set(std::nullopt);
        } else if (theme == "light" || theme == "dark") {
            set(theme.get<std::string>());
        } else {
            return call.responder->reject_text(texts::kBadTheme);
        }
        call.responder->resolve("null");
    };
}

}  // namespace rec::shell
