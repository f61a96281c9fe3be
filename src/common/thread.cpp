/*
 * Rethrows the exception being handled to sort it by type; with none in flight, the bare throw
 * terminates the program.
 */
#include "common/thread.hpp"

#include <exception>

namespace rec {

std::optional<std::string> current_exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return std::string(s);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace rec
