# The trim window and the VU meters: open-to-first-frame, scrub latency and
# lost frames of the trim output at 1080p25 (beside ffplay's start time), and
# the meters' level-to-bar latency and worker cost with 64 tracks.
# The meters read the kernel through the program's level source (the shell's).
if(TARGET halvex_trim AND TARGET halvex_vu AND TARGET halvex_shell AND TARGET Device_TrimGlPreview)
  halvex_add_bench(bench_trim SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_trim.cpp
    LIBS halvex_trim halvex_vu halvex_shell halvex_devices halvex_dshow Qt6::Widgets)
  target_compile_definitions(bench_trim PRIVATE HALVEX_BIN_DIR="${HALVEX_BIN_DIR}")
  add_dependencies(bench_trim Device_TrimGlPreview ${HALVEX_RENDER_GRAPH_FILTERS})
  # The trim output plays to the first secondary output device, which these
  # plug-ins offer: without them the trim window has no output.
  foreach(device Device_MonitorGlOut Device_GpuWindowOut Device_SdiGlOut Device_AsioGlPreview)
    if(TARGET ${device})
      add_dependencies(bench_trim ${device})
    endif()
  endforeach()
endif()
