# The video mixer's cost per composed frame (two 1080p layers through a
# dissolve) beside a plain CPU blend and a copy of one frame.
halvex_add_bench(bench_mixer
  SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_mixer.cpp
  LIBS halvex_engine_mixer)
