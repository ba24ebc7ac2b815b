# halvex_headers(<target> [PRIVATE] <folder>...)
# Gives <target> an include folder of its own that holds only the named
# source folders (as links, under their paths from the source root). So
# `#include "platform/core/Event.h"` works in the target and in whatever links
# it, while a header of a layer the target does not link is not found: the
# build refuses an include from a higher layer. PRIVATE keeps the folder to
# the target itself (test and benchmark programs).
function(halvex_headers target)
  set(scope PUBLIC)
  set(folders ${ARGN})
  if(folders AND "${ARGV1}" STREQUAL "PRIVATE")
    set(scope PRIVATE)
    list(REMOVE_AT folders 0)
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(folder IN LISTS folders)
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${root}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# The folder of the current CMakeLists.txt relative to the source root.
function(halvex_current_folder out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${rel} PARENT_SCOPE)
endfunction()
