# Media graph: decode-and-deliver rate of a 1080p H.264 file made at run time.
if(TARGET halvex_dshow)
  halvex_add_bench(bench_dshow SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_dshow.cpp LIBS halvex_dshow halvex_core)
endif()
