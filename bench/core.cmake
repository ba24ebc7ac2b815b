halvex_add_bench(bench_core
  SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_core.cpp
  LIBS halvex_common_core)
