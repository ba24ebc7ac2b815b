# The helper programs beside what they stand for: the tone generator and the
# audio-to-WAV converter against ffmpeg doing the same job, and every test of
# the converter throughput tester beside libswscale and memcpy.
if(TARGET halvex_throughput_bench AND TARGET Tonesmith AND TARGET WaveExtract)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HX_AUX_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
  halvex_add_bench(bench_aux_tools
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_aux_tools.cpp
    LIBS halvex_throughput_bench PkgConfig::HX_AUX_SWSCALE)
  add_dependencies(bench_aux_tools Tonesmith WaveExtract PolyreelFilters Resamplex)
endif()
