# Resampler throughput: our polyphase core against libswresample doing the
# same 16-channel 44.1 -> 48 kHz conversion with a filter of the same design.
if(TARGET resamplex_core)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HX_SWR REQUIRED IMPORTED_TARGET libswresample libavutil)
  halvex_add_bench(bench_resamplex SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_resamplex.cpp
    LIBS resamplex_core PkgConfig::HX_SWR)
endif()
