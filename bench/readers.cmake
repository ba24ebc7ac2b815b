# Readers of outside files fed crafted ones: a timeline of tiny track records
# and a recode list claiming a million items (time and peak memory).
if(TARGET halvex_project AND TARGET halvex_recode_core)
  halvex_add_bench(bench_readers
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_readers.cpp
    LIBS halvex_project halvex_recode_core)
endif()
