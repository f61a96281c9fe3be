#pragma once
// The shell's registry of managed state: the setup hook registers AppState once, and the
// dispatcher looks it up for every command that takes it.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace rec {

class StateRegistry {
public:
    // Registers a value of type T; a second registration of the same type is refused (false).
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard<std::mutex> l(mutex_);
        return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    // The registered value of type T, or null.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard<std::mutex> l(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace rec
