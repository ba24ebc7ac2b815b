# The recode tool's loop against the same encoder commands run alone, on
# generated 1080p25 clips (RECODE_BENCH_CLIPS, RECODE_BENCH_SECONDS).
if(TARGET halvex_recode_core)
  halvex_add_bench(bench_recode SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_recode.cpp
    LIBS halvex_recode_core)
  target_compile_definitions(bench_recode PRIVATE HALVEX_BIN_DIR="${HALVEX_BIN_DIR}")
  add_dependencies(bench_recode recode_ext_programs)
endif()
