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

# halvex_headers_shallow(<target> <folder> [<name pattern>])
# Like halvex_headers, but exports only the headers directly in <folder> (all
# of them, or those matching the pattern), not its subfolders: a library whose
# subfolders are libraries of their own (the engine's sources, mixer and
# output) does not lend their headers to what links it, and a small record
# library exports its one header, not its folder's. A header added to the
# folder is picked up at the next build.
function(halvex_headers_shallow target folder)
  set(pattern "*.h")
  if(ARGC GREATER 2)
    set(pattern ${ARGV2})
  endif()
  set(dir ${CMAKE_BINARY_DIR}/include/${target}/${folder})
  # An earlier configure may have linked the whole folder, or headers that are
  # gone since: only links are removed, never what they point to.
  if(IS_SYMLINK ${dir})
    file(REMOVE ${dir})
  elseif(IS_DIRECTORY ${dir})
    file(GLOB old LIST_DIRECTORIES true ${dir}/*)
    foreach(entry IN LISTS old)
      if(IS_SYMLINK ${entry})
        file(REMOVE ${entry})
      endif()
    endforeach()
  endif()
  file(MAKE_DIRECTORY ${dir})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/${pattern})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${dir}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/include/${target})
endfunction()

# The folder of the current CMakeLists.txt relative to the source root.
function(halvex_current_folder out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${rel} PARENT_SCOPE)
endfunction()
