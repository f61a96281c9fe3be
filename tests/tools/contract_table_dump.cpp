// Prints the page's routing table as the program builds it, one row per command with its
// argument keys and kinds in order, as JSON for the contract check (check_contract.mjs).
#include <iostream>

#include "common/json.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/services.hpp"

int main() {
    using namespace rec;
    const shell::ShellConfig config = shell::generated_context(shell::embedded_asset_table());
    const auto routes = shell::page_routes(config, {[] { return std::nullopt; }, [](const auto&) {}},
                                           shell::UpdateServiceContext{&config, {}, {}});
    ojson rows = ojson::array();
    for (const auto& row : routes) {
        ojson args = ojson::array();
        for (const auto& a : row.args) args.push_back({a.key, a.kind});
        rows.push_back({{"name", row.name}, {"args", args}});
    }
    std::cout << rows.dump(1) << "\n";
}
