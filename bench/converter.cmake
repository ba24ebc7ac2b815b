# Image converter: conversion and resize throughput of HD frames (SIMD
# against scalar kernels) and the fast copy against memcpy.
if(TARGET Pixmill64)
  halvex_add_bench(bench_converter
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_converter.cpp
    LIBS Pixmill64)
endif()
