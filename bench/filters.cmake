# Frame throughput of the filter libraries (needs the built libraries in bin/).
if(TARGET PolyreelFilters)
  halvex_add_bench(bench_filters SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_filters.cpp LIBS polyreel_filters_core halvex_dshow)
  target_compile_definitions(bench_filters PRIVATE HALVEX_FILTERS_BIN="${HALVEX_BIN_DIR}")
  add_dependencies(bench_filters PolyreelFilters)
endif()
