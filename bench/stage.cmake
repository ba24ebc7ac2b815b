# Stage renderer of the 3D viewer: frames per second and time per pass with
# moving heads on llvmpipe.
if(TARGET halvex_stage_render)
  halvex_add_bench(bench_stage SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_stage.cpp LIBS halvex_stage_render)
  target_compile_definitions(bench_stage PRIVATE
    STAGE_BENCH_MODELS="${CMAKE_SOURCE_DIR}/viewer/render/tests/models")
endif()
