# Image converter: conversion and resize throughput of HD frames (SIMD
# against scalar kernels) and the fast copy against memcpy.
if(TARGET Pixmill64)
  halvex_add_bench(bench_converter
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_converter.cpp
    LIBS Pixmill64)
endif()

# The same conversions beside libswscale in one run.
if(TARGET Pixmill64)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HX_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
  halvex_add_bench(bench_convert_swscale
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_convert_swscale.cpp
    LIBS Pixmill64 PkgConfig::HX_SWSCALE)
endif()
