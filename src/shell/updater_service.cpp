#include "shell/services.hpp"

namespace rec::shell {

// The updater's operations, the release of a held update and the restart join the table here.
void install_update_services(ServiceTable&, const UpdateServiceContext&) {}

}  // namespace rec::shell
