# Stage renderer of the 3D viewer: frames per second and time per pass with
# moving heads on llvmpipe; and the shipped models loaded in the viewer's own
# process (as before the loader) against through the loader's process.
if(TARGET halvex_stage_render)
  halvex_add_bench(bench_stage SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_stage.cpp LIBS halvex_stage_render)
  target_compile_definitions(bench_stage PRIVATE
    STAGE_BENCH_MODELS="${CMAKE_SOURCE_DIR}/viewer/render/tests/models"
    MODEL_LOADER="$<TARGET_FILE:OrvaneModelLoader>")
  halvex_add_bench(bench_model_loader SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_model_loader.cpp
    LIBS halvex_stage_render halvex_model_import)
  target_compile_definitions(bench_model_loader PRIVATE
    SHIPPED_MODELS="${HALVEX_BIN_DIR}/3dViewer"
    MODEL_LOADER="$<TARGET_FILE:OrvaneModelLoader>")
endif()
