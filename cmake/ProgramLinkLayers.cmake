# The programs beside DmxHalvex (the 3D viewer, the tools) link nothing of the
# main program's engine, timeline or devices: what they share with it lives in
# libraries below both. Included at the end of the top-level CMakeLists.txt,
# when every target exists: it follows each program's link libraries through
# every library it reaches, writes what it found to
# <build>/link-layers/<program>.txt ("<library> <source folder>" a line) and
# refuses the configure when one of them is built from a refused folder. The
# test program_link_layers reads those records again (CheckLinkLayers.cmake),
# and program_link_layers_bites checks the same on a probe that does link the
# engine, so the walk and the check are both seen to catch one.

# The timeline core and the device manager were sub-folders of the timeline and
# the devices and stay refused with them.
set(HALVEX_REFUSED_LINK_FOLDERS app/engine app/timelinecore app/timeline app/devicemanager app/devices)

# Every target defined in dir and below.
function(halvex_targets_below dir out)
  get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    halvex_targets_below(${sub} below)
    list(APPEND here ${below})
  endforeach()
  set(${out} ${here} PARENT_SCOPE)
endfunction()

# The libraries of this tree target links, directly or through others.
function(halvex_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${prop})
      if(NOT libs)
        continue()
      endif()
      foreach(lib IN LISTS libs)
        # A private link of a static library reaches its users as LINK_ONLY.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        if(lib MATCHES "^\\$<" OR NOT TARGET ${lib} OR lib IN_LIST seen)
          continue()
        endif()
        get_target_property(imported ${lib} IMPORTED)
        if(imported)
          continue()
        endif()
        list(APPEND seen ${lib})
        list(APPEND queue ${lib})
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Writes the record of target as program name and answers the refused
# libraries it links (empty when none).
function(halvex_record_link_layers target name out)
  halvex_link_closure(${target} libs)
  set(lines "")
  set(refused "")
  foreach(lib IN LISTS libs)
    get_target_property(dir ${lib} SOURCE_DIR)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    string(APPEND lines "${lib} ${folder}\n")
    foreach(bad IN LISTS HALVEX_REFUSED_LINK_FOLDERS)
      if(folder STREQUAL bad OR folder MATCHES "^${bad}/")
        list(APPEND refused "${lib} (${folder})")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/link-layers/${name}.txt "${lines}")
  set(${out} ${refused} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/link-layers ${CMAKE_BINARY_DIR}/link-layers-probe)
set(hx_link_faults "")
foreach(area viewer tools)
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${area})
    continue()
  endif()
  halvex_targets_below(${CMAKE_SOURCE_DIR}/${area} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    # The programs and the modules they load; their tests may link anything.
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" OR dir MATCHES "/tests$")
      continue()
    endif()
    halvex_record_link_layers(${t} ${t} refused)
    foreach(r IN LISTS refused)
      list(APPEND hx_link_faults "  ${t} links ${r}")
    endforeach()
  endforeach()
endforeach()
if(hx_link_faults)
  string(REPLACE ";" "\n" text "${hx_link_faults}")
  message(SEND_ERROR "Programs beside DmxHalvex linking the main program's engine, timeline or "
                     "devices:\n${text}")
endif()

if(HALVEX_TESTS)
  # The probe: a program-shaped record of what links the Fixture Editor,
  # which reaches the engine only through the libraries it links.
  if(TARGET halvex_fixtures)
    halvex_link_closure(halvex_fixtures probe_libs)
    set(lines "")
    foreach(lib IN LISTS probe_libs)
      get_target_property(dir ${lib} SOURCE_DIR)
      file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
      string(APPEND lines "${lib} ${folder}\n")
    endforeach()
    file(WRITE ${CMAKE_BINARY_DIR}/link-layers-probe/FixtureEditorProbe.txt "${lines}")
  endif()
  string(REPLACE ";" "," refused_arg "${HALVEX_REFUSED_LINK_FOLDERS}")
  add_test(NAME program_link_layers
    COMMAND ${CMAKE_COMMAND} -DRECORDS=${CMAKE_BINARY_DIR}/link-layers -DREFUSED=${refused_arg}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckLinkLayers.cmake)
  add_test(NAME program_link_layers_bites
    COMMAND ${CMAKE_COMMAND} -DRECORDS=${CMAKE_BINARY_DIR}/link-layers-probe -DREFUSED=${refused_arg}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckLinkLayers.cmake)
  set_tests_properties(program_link_layers program_link_layers_bites PROPERTIES LABELS build)
  # It must fail, and for the engine's sake, not for want of records.
  set_tests_properties(program_link_layers_bites PROPERTIES
    PASS_REGULAR_EXPRESSION "FixtureEditorProbe links halvex_engine \\(app/engine\\)")
endif()
