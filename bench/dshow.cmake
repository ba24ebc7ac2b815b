# Media graph: decode-and-deliver rate of a 1080p H.264 file made at run time,
# and refusing a damaged WAV file beside opening a sound one (also with FFmpeg).
if(TARGET halvex_dshow)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HX_BENCH_AVFORMAT REQUIRED IMPORTED_TARGET libavformat libavutil)
  halvex_add_bench(bench_dshow SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_dshow.cpp
                   LIBS halvex_dshow halvex_core PkgConfig::HX_BENCH_AVFORMAT)
endif()
