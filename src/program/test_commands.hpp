#pragma once
// The test program: web automation on, and the program's commands plus test-only ones.
#include "shell/run.hpp"

namespace rec {

ProgramVariant test_program_variant();

}  // namespace rec
