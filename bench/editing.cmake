target_link_libraries(bench_${name} PRIVATE rec_commands rec_fakes)
