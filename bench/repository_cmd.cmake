# The repository's folder import (beside ffprobe on each file), the watch
# check over many known files, and a fixture library group load.
if(TARGET halvex_repository_cmd AND TARGET halvex_fixture_library)
  halvex_add_bench(bench_repository_cmd
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_repository_cmd.cpp
    LIBS halvex_repository_cmd halvex_fixture_library)
endif()
