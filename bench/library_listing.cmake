target_link_libraries(bench_${name} PRIVATE rec_library_commands rec_fakes)
