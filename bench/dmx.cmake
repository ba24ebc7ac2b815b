halvex_add_bench(bench_dmx
  SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_dmx.cpp
  LIBS halvex_dmx)
