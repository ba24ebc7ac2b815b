# The viewer following the main program: a DMX change from the main
# program's link end to the viewer's universes and to a rendered frame. The
# stage's models come from the build's loader program (the benchmark does
# not run from the program folder, where the viewer finds it).
if(TARGET halvex_viewer_ui AND TARGET halvex_link)
  halvex_add_bench(bench_viewer_link SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_viewer_link.cpp
    LIBS halvex_viewer_ui halvex_link)
  target_compile_definitions(bench_viewer_link PRIVATE
    STAGE_BENCH_MODELS="${CMAKE_SOURCE_DIR}/viewer/render/tests/models"
    MODEL_LOADER="$<TARGET_FILE:OrvaneModelLoader>")
  add_dependencies(bench_viewer_link OrvaneModelLoader)
endif()
