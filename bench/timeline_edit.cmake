if(TARGET halvex_timeline)
  halvex_add_bench(bench_timeline_edit
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_timeline_edit.cpp
    LIBS halvex_timeline_edit halvex_timeline)
endif()
