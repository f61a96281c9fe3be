#include "app/app_state.hpp"

#include <system_error>
#include <thread>

#include "app/texts.hpp"

namespace rec {

namespace {

bool contains(const SharedCell<IdSet>& set, const std::string& id) {
    return set->with([&](IdSet& ids, bool poisoned) { return !poisoned && ids.count(id) > 0; });
}

void insert(const SharedCell<IdSet>& set, const std::string& id) {
    set->with([&](IdSet& ids, bool poisoned) {
        if (!poisoned) ids.insert(id);
    });
}

void erase(const SharedCell<IdSet>& set, const std::string& id) {
    set->with([&](IdSet& ids, bool poisoned) {
        if (!poisoned) ids.erase(id);
    });
}

// Refuses while the id is in the set, else inserts it, in one step under the set's lock.
// A poisoned lock neither refuses nor inserts.
Result<void, std::string> test_and_insert(const SharedCell<IdSet>& set, const std::string& id,
                                          const char* refusal) {
    return set->with([&](IdSet& ids, bool poisoned) -> Result<void, std::string> {
        if (poisoned) return {};
        if (!ids.insert(id).second) return std::string(refusal);
        return {};
    });
}

}  // namespace

std::string current_record_format(const AppState& state) {
    return state.record_format->with(
        [](std::string& format, bool poisoned) { return poisoned ? std::string("wav") : format; });
}

void store_record_format(const AppState& state, const std::string& format) {
    state.record_format->with([&](std::string& current, bool poisoned) {
        if (!poisoned) current = format;
    });
}

bool is_finishing(const AppState& state, const std::string& id) { return contains(state.finishing_ids, id); }
bool is_recognizing(const AppState& state, const std::string& id) { return contains(state.recognizing_ids, id); }
bool is_editing(const AppState& state, const std::string& id) { return contains(state.editing_ids, id); }

void begin_finishing(const AppState& state, const std::string& id) { insert(state.finishing_ids, id); }
void end_finishing(const AppState& state, const std::string& id) { erase(state.finishing_ids, id); }
void end_edit_job(const AppState& state, const std::string& id) { erase(state.editing_ids, id); }
void end_recognition(const AppState& state, const std::string& id) { erase(state.recognizing_ids, id); }

Result<void, std::string> begin_edit_job(const AppState& state, const std::string& id) {
    if (is_finishing(state, id)) return std::string(texts::busy_finishing);
    if (is_recognizing(state, id)) return std::string(texts::busy_recognizing);
    return test_and_insert(state.editing_ids, id, texts::busy_editing);
}

Result<void, std::string> begin_recognition(const AppState& state, const std::string& id) {
    if (is_finishing(state, id)) return std::string(texts::busy_finishing);
    return test_and_insert(state.recognizing_ids, id, texts::busy_recognizing);
}

void join_previous_finaliser(BackgroundThread old) {
    if (old.valid()) (void)old.join();
}

void store_background_thread(const AppState& state, BackgroundThread handle) {
    std::optional<BackgroundThread> old;
    {
        auto slot = state.background_thread->lock();
        if (slot.poisoned()) {
            handle.detach();
            return;
        }
        if (slot->has_value()) old.emplace(std::move(**slot));
        slot->emplace(std::move(handle));
    }
    if (!old) return;
    BackgroundThread joiner;
    try {
        joiner = BackgroundThread::spawn([old = std::move(*old)]() mutable { join_previous_finaliser(std::move(old)); });
    } catch (const std::system_error&) {
        // No thread to spare: the old thread runs on unjoined rather than failing the caller.
        return;
    }
    auto joiners = state.joining_threads->lock();
    if (joiners.poisoned()) return;  // the joiner runs on detached
    std::erase_if(*joiners, [](const BackgroundThread& j) { return j.is_finished(); });
    joiners->push_back(std::move(joiner));
}

void wait_for_background_thread(const AppState& state) {
    {
        auto slot = state.background_thread->lock();
        if (!slot.poisoned() && slot->has_value()) {
            BackgroundThread held = std::move(**slot);
            slot->reset();
            join_previous_finaliser(std::move(held));
        }
    }
    std::vector<BackgroundThread> joiners;
    state.joining_threads->with([&](std::vector<BackgroundThread>& list, bool poisoned) {
        if (!poisoned) joiners.swap(list);
    });
    for (auto& joiner : joiners) join_previous_finaliser(std::move(joiner));
}

}  // namespace rec
