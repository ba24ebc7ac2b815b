if(TARGET halvex_timeline)
  halvex_add_bench(bench_timeline SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_timeline.cpp LIBS halvex_timeline)
endif()
