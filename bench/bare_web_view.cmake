target_sources(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/shell/web_renderer.cpp)
target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bench_${name} PRIVATE PkgConfig::SHELL_GTK)
