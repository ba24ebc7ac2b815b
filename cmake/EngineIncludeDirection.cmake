# The engine's folders are libraries in one direction: the kernel and the
# clip-source base (app/engine) -> sources -> mixer -> output. This refuses an
# include against that direction, naming the file and the line. It runs when
# the tree is configured (included with HX_ROOT set) and as a test
# (cmake -DHX_ROOT=<source root> -P EngineIncludeDirection.cmake), so an
# include added later fails the test run even before anything is rebuilt.
if(NOT HX_ROOT)
  message(FATAL_ERROR "EngineIncludeDirection: HX_ROOT is not set")
endif()

# <folder>:<forbidden folder>,... (folders from the source root; a folder's
# own files, its tests included, and with RECURSE its subfolders).
set(hx_engine_rules
  "app/engine:app/engine/sources,app/engine/mixer,app/engine/output"
  "app/engine/tests:app/engine/sources,app/engine/mixer,app/engine/output"
  "RECURSE app/engine/sources:app/engine/mixer,app/engine/output"
  "RECURSE app/engine/mixer:app/engine/output")

set(hx_engine_faults "")
foreach(rule IN LISTS hx_engine_rules)
  set(glob GLOB)
  if(rule MATCHES "^RECURSE ")
    set(glob GLOB_RECURSE)
    string(REGEX REPLACE "^RECURSE " "" rule "${rule}")
  endif()
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  string(REPLACE "," ";" forbidden "${forbidden}")
  file(${glob} files ${HX_ROOT}/${folder}/*.h ${HX_ROOT}/${folder}/*.cpp)
  foreach(path IN LISTS files)
    file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]app/engine/")
    foreach(line IN LISTS includes)
      foreach(bad IN LISTS forbidden)
        if(line MATCHES "[\"<]${bad}/")
          file(RELATIVE_PATH rel ${HX_ROOT} ${path})
          string(STRIP "${line}" line)
          list(APPEND hx_engine_faults "  ${rel}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(hx_engine_faults)
  string(REPLACE ";" "\n" text "${hx_engine_faults}")
  message(FATAL_ERROR "Engine includes against the direction sources -> mixer -> output:\n${text}")
endif()
