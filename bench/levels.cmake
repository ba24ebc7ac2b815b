halvex_add_bench(bench_levels
  SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_levels.cpp
  LIBS halvex_timeline halvex_timeline_levels)
