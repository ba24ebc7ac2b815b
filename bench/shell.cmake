if(TARGET halvex_shell)
  halvex_add_bench(bench_shell SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_shell.cpp LIBS halvex_shell)
endif()
