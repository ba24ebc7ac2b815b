# The WAV export's speed as a multiple of real time (60 s of 2 and 16
# channels) beside ffmpeg writing the same file; the host pull's share is
# measured apart from the graph and the writer.
if(TARGET Export_PcmWave)
  halvex_add_bench(bench_wav_export
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_wav_export.cpp
    LIBS pcm_wave_export_core halvex_engine_mixer halvex_dshow)
  target_compile_definitions(bench_wav_export PRIVATE HALVEX_FILTERS_BIN="${HALVEX_BIN_DIR}")
  add_dependencies(bench_wav_export PolyreelFilters PcmFeed2Filters PcmFeed16Filters)
endif()
