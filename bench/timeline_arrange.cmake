halvex_add_bench(bench_timeline_arrange
  SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_timeline_arrange.cpp
  LIBS halvex_timeline)
