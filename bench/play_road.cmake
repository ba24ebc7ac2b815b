# The whole road of an output frame (two 1080p25 H.264 clips through a
# dissolve, played by the kernel to the generic renderer without a clock)
# beside libavcodec + libswscale + a CPU blend in the same process.
if(TARGET halvex_engine AND TARGET PolyreelFilters AND TARGET Device_GpuWindowOut)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HX_BENCH_ROAD_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
  halvex_add_bench(bench_play_road SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_play_road.cpp
    LIBS halvex_engine_output halvex_dshow Qt6::Widgets PkgConfig::HX_BENCH_ROAD_AV)
  # The play helpers of the engine tests declare the generated test media.
  halvex_headers(bench_play_road PRIVATE common/media/tests filters/tests)
  target_compile_definitions(bench_play_road PRIVATE HALVEX_BIN_DIR="${HALVEX_BIN_DIR}")
  # The stage timers are one set for the process: the program exports them,
  # so the copies linked into the converter, the filter libraries and the
  # plug-ins bind to the program's and their passes count.
  target_link_options(bench_play_road PRIVATE
    "LINKER:--dynamic-list=${CMAKE_SOURCE_DIR}/bench/stage_times.dynlist")
  add_dependencies(bench_play_road Device_GpuWindowOut PolyreelFilters PcmFeed2Filters
                   PcmFeed4Filters PcmFeed8Filters PcmFeed16Filters Resamplex FlatPaintRenderer
                   PairMixFilters PairSplitFilters)
endif()
