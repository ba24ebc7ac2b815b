if(TARGET halvex_fixtures)
  halvex_add_bench(bench_fixtures SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_fixtures.cpp
    LIBS halvex_fixtures halvex_project)
endif()
