#pragma once
// An AppState over a temporary data folder: data/recordings, data/settings.json (not written),
// and the key folder beside data/. Registered with a FakeApp by `manage`.
#include <filesystem>
#include <memory>

#include "app/app_state.hpp"
#include "fakes/fake_app.hpp"

namespace rec::fakes {

struct TestState {
    TempDir dir;
    std::filesystem::path data_dir = dir / "data";
    std::shared_ptr<AppState> state = std::make_shared<AppState>();

    TestState() {
        std::filesystem::create_directories(data_dir / "recordings");
        state->recordings_dir = data_dir / "recordings";
        state->settings_path = data_dir / "settings.json";
        state->key_dir = dir / "keys";
    }
};

}  // namespace rec::fakes
