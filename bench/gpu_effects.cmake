# Frames per second of every effect of the GPU engine's factory list.
if(TARGET Shadewright64)
  halvex_add_bench(bench_gpu_effects SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_gpu_effects.cpp LIBS Shadewright64)
endif()
