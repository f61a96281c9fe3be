#pragma once
// A background job held running on a recording, so that its busy mark stays set as a real job's
// would; it ends when dropped (or at end()), once its mark is gone.
#include <future>
#include <string>

#include "app/app_state.hpp"

namespace rec::fakes {

class HeldJob {
public:
    HeldJob(const AppState& state, JobKind kind, std::string id) {
        JobLaunch launch;
        launch.kind = kind;
        launch.id = std::move(id);
        launch.body = [gate = gate_.get_future().share(), ended = ended_]() -> JobReport {
            gate.wait();
            return [ended] { ended->set_value(); };
        };
        launch.not_started = "no thread";
        started_ = state.jobs->start(std::move(launch)).ok();
    }
    HeldJob(const HeldJob&) = delete;
    HeldJob& operator=(const HeldJob&) = delete;
    ~HeldJob() { end(); }

    // False when the owner refused the job (a mark of another job was set).
    bool started() const { return started_; }

    void end() {
        if (!started_ || done_) return;
        done_ = true;
        gate_.set_value();
        ended_->get_future().wait();
    }

private:
    std::promise<void> gate_;
    std::shared_ptr<std::promise<void>> ended_ = std::make_shared<std::promise<void>>();
    bool started_ = false;
    bool done_ = false;
};

}  // namespace rec::fakes
