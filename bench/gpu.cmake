# GPU effects engine throughput on the machine's GL (llvmpipe in CI).
if(TARGET Shadewright64)
  halvex_add_bench(bench_gpu SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_gpu.cpp LIBS Shadewright64)
endif()
