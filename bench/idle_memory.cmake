# The main program idle after its start (the start-up dialog over the empty
# default project) beside a Qt hello-world run the same way: resident and
# anonymous memory and where it lies.
if(TARGET halvex_core AND TARGET DmxHalvex)
  halvex_add_bench(bench_idle_memory
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_idle_memory.cpp
    LIBS halvex_core)
  if(HALVEX_BENCH_LINK)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    add_executable(qt_hello ${CMAKE_SOURCE_DIR}/bench/qt_hello.cpp)
    target_link_libraries(qt_hello PRIVATE Qt6::Widgets)
    set_target_properties(qt_hello PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    add_dependencies(bench_idle_memory DmxHalvex qt_hello)
  endif()
endif()
