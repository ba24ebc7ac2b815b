# The preview's audio road on a dummy JACK server: dropouts over five seconds.
if(TARGET asio_gl_preview_core)
  halvex_add_bench(bench_audio_preview SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_audio_preview.cpp
    LIBS asio_gl_preview_core)
endif()
