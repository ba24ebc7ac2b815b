# Media probe time per file against ffprobe, and the audio clip source's
# frames per second against decoding the same file with ffmpeg.
if(TARGET halvex_engine AND TARGET PolyreelFilters)
  halvex_add_bench(bench_media SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_media.cpp LIBS halvex_engine_sources)
  target_compile_definitions(bench_media PRIVATE HALVEX_FILTERS_BIN="${HALVEX_BIN_DIR}")
  add_dependencies(bench_media PolyreelFilters Resamplex)
endif()
