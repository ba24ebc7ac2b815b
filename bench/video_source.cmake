# The video clip source decoding and delivering a 1080p25 H.264 clip beside
# libavcodec decoding the same file in the same process.
if(TARGET halvex_engine AND TARGET PolyreelFilters)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HX_BENCH_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
  halvex_add_bench(bench_video_source SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_video_source.cpp
    LIBS halvex_engine_sources PkgConfig::HX_BENCH_AV)
  target_compile_definitions(bench_video_source PRIVATE HALVEX_FILTERS_BIN="${HALVEX_BIN_DIR}")
  add_dependencies(bench_video_source PolyreelFilters Resamplex)
endif()
