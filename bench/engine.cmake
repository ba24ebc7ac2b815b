halvex_add_bench(bench_engine
  SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_engine.cpp
  LIBS halvex_engine)
