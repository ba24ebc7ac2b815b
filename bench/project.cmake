if(TARGET halvex_project)
  halvex_add_bench(bench_project
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_project.cpp
    LIBS halvex_project)
endif()
