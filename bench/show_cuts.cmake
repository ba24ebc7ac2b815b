# A show's cuts played with the output clock on: lost frames, frame intervals
# and the filler's stall at each clip start.
if(TARGET halvex_engine_output AND TARGET PolyreelFilters AND TARGET Device_GpuWindowOut)
  halvex_add_bench(bench_show_cuts SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_show_cuts.cpp
    LIBS halvex_engine_output halvex_dshow Qt6::Widgets)
  # The play helpers of the engine tests declare the generated test media.
  halvex_headers(bench_show_cuts PRIVATE common/media/tests filters/tests)
  target_compile_definitions(bench_show_cuts PRIVATE HALVEX_BIN_DIR="${HALVEX_BIN_DIR}")
  add_dependencies(bench_show_cuts Device_GpuWindowOut PolyreelFilters PcmFeed2Filters
                   PcmFeed4Filters PcmFeed8Filters PcmFeed16Filters Resamplex FlatPaintRenderer
                   PairMixFilters PairSplitFilters)
endif()
