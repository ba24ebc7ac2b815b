halvex_add_bench(bench_model
  SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_model.cpp
  LIBS halvex_model)
