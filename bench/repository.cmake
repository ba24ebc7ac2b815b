# The preview caches beside the command-line tools on the same files: frame
# grabs per second (ffmpegthumbnailer, ffmpeg -ss), envelope builds in
# minutes of audio per second (ffmpeg -f null), and the browser's scroll and
# paint with 5,000 clips.
if(TARGET halvex_shell AND TARGET PolyreelFilters)
  halvex_add_bench(bench_repository SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_repository.cpp
    LIBS halvex_shell)
  target_compile_definitions(bench_repository PRIVATE HALVEX_FILTERS_BIN="${HALVEX_BIN_DIR}")
  add_dependencies(bench_repository PolyreelFilters Resamplex)
endif()
