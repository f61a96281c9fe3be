pkg_check_modules(BENCH_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
target_link_libraries(bench_${name} PRIVATE rec_commands rec_fakes PkgConfig::BENCH_PULSE_SIMPLE)
