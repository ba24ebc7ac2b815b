# NDI input: the receiver's picture conversion beside libswscale, and live
# runs from a loopback sender counting repeated and dropped pictures.
if(TARGET ndi_receive_core AND TARGET PolyreelFilters)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HX_NDI_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
  halvex_add_bench(bench_ndi_receive
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_ndi_receive.cpp
    LIBS ndi_receive_core halvex_dshow halvex_registry PkgConfig::HX_NDI_SWSCALE)
  target_compile_definitions(bench_ndi_receive PRIVATE HALVEX_FILTERS_BIN="${HALVEX_BIN_DIR}")
  add_dependencies(bench_ndi_receive PolyreelFilters PcmFeed2Filters PcmFeed4Filters
                   PcmFeed8Filters PcmFeed16Filters Resamplex)
endif()
