halvex_add_bench(bench_platform
  SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_platform.cpp
  LIBS halvex_core halvex_registry)
