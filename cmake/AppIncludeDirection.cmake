# The program's folders are layers: a folder includes headers of folders
# below its own layer and never of its own layer or above, so the windows can
# be libraries that each compile only their own files. This refuses an
# include against that order, naming the file and the line. It runs when the
# tree is configured (included with HX_ROOT set) and as a test
# (cmake -DHX_ROOT=<source root> -P AppIncludeDirection.cmake), so an include
# added later fails the test run even before anything is rebuilt.
#
# HX_PROBE=<file>@<folder> checks one more file as if it lay in <folder>
# (the test that shows the check refuses a wrong-way include);
# HX_PROBE_LAYER="<folder> <layer>" adds one more row to the table (the test
# that shows it refuses a folder whose layer falls in another's band).
if(NOT HX_ROOT)
  message(FATAL_ERROR "AppIncludeDirection: HX_ROOT is not set")
endif()

# Folder and layer, lowest first. A folder not listed is refused too: a new
# folder takes its place here when it is made. Each first-level folder of app/
# owns one band of layers that no other first-level folder's band enters
# (bands may meet at one layer), so the first level is ordered as well: the
# order of the groups below is the order of app/'s folders.
set(hx_app_layers
  "app/model 0"
  "app/frames 1"
  "app/windows 1"
  "app/media 1"
  "app/devicemanager 2"
  "app/setup 2"
  "app/engine 3"
  "app/engine/sources 4"
  "app/engine/mixer 5"
  "app/engine/output 6"
  "app/timelinecore/state 7"
  "app/timelinecore/edit 8"
  "app/timelinecore/levels 9"
  "app/timelinecore/arrange 9"
  "app/devices/dmx 10"
  "app/devices/dmxmonitor 10"
  "app/devices/link 10"
  "app/devices/midi 10"
  "app/clipui 11"
  "app/timeline 12"
  "app/repository 13"
  "app/fixtures/file 14"
  "app/fixtures/panels 15"
  "app/fixtures/keyframes 16"
  "app/fixtures/library 17"
  "app/fixtures 18"
  "app/trim 19"
  "app/vu 19"
  "app/shell 20"
  "app 21")
if(HX_PROBE_LAYER)
  list(APPEND hx_app_layers "${HX_PROBE_LAYER}")
endif()

# Includes against the order that are still there, each "<file> <header>":
# they go as the lower folder gains the interface the upper one implements.
# Nothing may be added here.
set(hx_app_known_faults
)

foreach(entry IN LISTS hx_app_layers)
  string(REPLACE " " ";" parts "${entry}")
  list(GET parts 0 folder)
  list(GET parts 1 layer)
  string(REPLACE "/" "_" key "${folder}")
  set(hx_layer_${key} ${layer})
  # The band of the first-level folder (app itself is one of its own).
  string(REGEX MATCH "^app(/[^/]+)?" top "${folder}")
  string(REPLACE "/" "_" tkey "${top}")
  if(NOT DEFINED hx_band_lo_${tkey})
    list(APPEND hx_app_tops ${top})
    set(hx_band_lo_${tkey} ${layer})
    set(hx_band_hi_${tkey} ${layer})
  elseif(layer LESS hx_band_lo_${tkey})
    set(hx_band_lo_${tkey} ${layer})
  elseif(layer GREATER hx_band_hi_${tkey})
    set(hx_band_hi_${tkey} ${layer})
  endif()
endforeach()

# Two first-level folders whose bands overlap by more than one layer could
# include each other (one's low sub-folder below the other's high one, and
# back): refused, so app/'s first level stays free of cycles.
set(hx_band_faults "")
foreach(a IN LISTS hx_app_tops)
  string(REPLACE "/" "_" ka "${a}")
  foreach(b IN LISTS hx_app_tops)
    if(NOT a STRLESS b)
      continue()
    endif()
    string(REPLACE "/" "_" kb "${b}")
    if(hx_band_lo_${ka} LESS hx_band_hi_${kb} AND hx_band_lo_${kb} LESS hx_band_hi_${ka})
      list(APPEND hx_band_faults
        "  ${a} (layers ${hx_band_lo_${ka}}-${hx_band_hi_${ka}}) and ${b} (layers ${hx_band_lo_${kb}}-${hx_band_hi_${kb}}) interleave")
    endif()
  endforeach()
endforeach()
if(hx_band_faults)
  string(REPLACE ";" "\n" text "${hx_band_faults}")
  message(FATAL_ERROR "First-level folders of app/ whose layers interleave (each owns one band):\n${text}")
endif()

file(GLOB_RECURSE hx_app_files ${HX_ROOT}/app/*.h ${HX_ROOT}/app/*.cpp)
set(hx_checked "")
foreach(path IN LISTS hx_app_files)
  file(RELATIVE_PATH rel ${HX_ROOT} ${path})
  # A folder's tests build on whatever they test.
  if(rel MATCHES "/tests/")
    continue()
  endif()
  get_filename_component(folder ${rel} DIRECTORY)
  list(APPEND hx_checked "${path}@${folder}")
endforeach()
if(HX_PROBE)
  list(APPEND hx_checked "${HX_PROBE}")
endif()

set(hx_app_faults "")
foreach(item IN LISTS hx_checked)
  string(REGEX REPLACE "@[^@]*$" "" path "${item}")
  string(REGEX REPLACE "^.*@" "" folder "${item}")
  file(RELATIVE_PATH rel ${HX_ROOT} ${path})
  string(REPLACE "/" "_" key "${folder}")
  if(NOT DEFINED hx_layer_${key})
    list(APPEND hx_app_faults "  ${rel}: its folder ${folder} has no layer")
    continue()
  endif()
  set(own ${hx_layer_${key}})
  file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]app/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*$" "\\1" header "${line}")
    get_filename_component(target ${header} DIRECTORY)
    if(target STREQUAL folder)
      continue()
    endif()
    string(REPLACE "/" "_" tkey "${target}")
    if(NOT DEFINED hx_layer_${tkey})
      list(APPEND hx_app_faults "  ${rel}: ${header} (folder ${target} has no layer)")
      continue()
    endif()
    if(hx_layer_${tkey} LESS own)
      continue()
    endif()
    list(FIND hx_app_known_faults "${rel} ${header}" known)
    if(known GREATER -1)
      continue()
    endif()
    list(APPEND hx_app_faults "  ${rel}: ${header} (${folder} is layer ${own}, ${target} is layer ${hx_layer_${tkey}})")
  endforeach()
endforeach()

if(hx_app_faults)
  string(REPLACE ";" "\n" text "${hx_app_faults}")
  message(FATAL_ERROR "Program includes against the layers (a folder includes only lower layers):\n${text}")
endif()
