# halvex_soname(<var> <library file>): the SONAME of a shared library, for code
# that loads the library itself on first use (dlopen) instead of linking it.
function(halvex_soname var file)
  get_filename_component(real "${file}" REALPATH)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${real}" OUTPUT_VARIABLE dump
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT dump MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "cannot read the SONAME of ${file}")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# halvex_lazy_sonames(<target> <library files...>): defines
# HX_SONAME_<NAME>="<soname>" on target for each library (NAME: the file's
# name without "lib" and the extension, in capitals).
function(halvex_lazy_sonames target)
  foreach(file ${ARGN})
    get_filename_component(name "${file}" NAME_WE)
    string(REGEX REPLACE "^lib" "" name "${name}")
    string(TOUPPER "${name}" name)
    halvex_soname(soname "${file}")
    target_compile_definitions(${target} PRIVATE "HX_SONAME_${name}=\"${soname}\"")
  endforeach()
endfunction()
