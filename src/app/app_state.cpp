/*
 * Gives access to the shared record format through its guarded cell, and answers the busy tests
 * from the job owner's marks. Copies of the state share both, so a change made through one copy
 * shows in the others.
 */
#include "app/app_state.hpp"

namespace rec {

std::string current_record_format(const AppState& state) {
    return state.record_format->with(
        [](std::string& format, bool poisoned) { return poisoned ? std::string("wav") : format; });
}

void store_record_format(const AppState& state, const std::string& format) {
    state.record_format->with([&](std::string& current, bool poisoned) {
        if (!poisoned) current = format;
    });
}

bool is_finishing(const AppState& state, const std::string& id) {
    return state.jobs->is_marked(JobKind::finishing, id);
}
bool is_recognizing(const AppState& state, const std::string& id) {
    return state.jobs->is_marked(JobKind::recognition, id);
}
bool is_editing(const AppState& state, const std::string& id) { return state.jobs->is_marked(JobKind::editing, id); }

}  // namespace rec
