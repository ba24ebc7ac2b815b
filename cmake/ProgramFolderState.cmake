# The state of the program folder, to show that no test writes into it:
#   cmake -DBIN=<folder> [-DSTATE=<file>] -DMODE=save|check -P ProgramFolderState.cmake
# save writes a line per entry (path, size and time of regular files) to
# STATE; check compares the folder with it and fails, naming each entry made,
# changed or removed, when they differ. STATE defaults to the test run's own
# file (cmake/test-sandbox names the run's folder in HALVEX_TEST_RUN).
if(NOT STATE)
  if(NOT DEFINED ENV{HALVEX_TEST_RUN})
    message(FATAL_ERROR "ProgramFolderState: no STATE and no test run")
  endif()
  set(STATE "$ENV{HALVEX_TEST_RUN}/program-folder.txt")
endif()
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${BIN}/*")
list(SORT entries)
set(lines "")
foreach(e IN LISTS entries)
  if(IS_SYMLINK "${e}")
    file(READ_SYMLINK "${e}" target)
    list(APPEND lines "${e} -> ${target}")
  elseif(IS_DIRECTORY "${e}")
    list(APPEND lines "${e}/")
  else()
    file(SIZE "${e}" size)
    file(TIMESTAMP "${e}" time "%Y-%m-%dT%H:%M:%S" UTC)
    list(APPEND lines "${e} ${size} ${time}")
  endif()
endforeach()

if(MODE STREQUAL "save")
  list(JOIN lines "\n" text)
  file(WRITE "${STATE}" "${text}")
  return()
endif()

file(STRINGS "${STATE}" saved)
set(made ${lines})
set(gone ${saved})
list(REMOVE_ITEM made ${saved})
list(REMOVE_ITEM gone ${lines})
if(made OR gone)
  list(JOIN made "\n  " madeText)
  list(JOIN gone "\n  " goneText)
  message(FATAL_ERROR "Tests wrote into the program folder ${BIN}.\n"
                      "Now:\n  ${madeText}\nBefore:\n  ${goneText}")
endif()
message(STATUS "The program folder ${BIN} is as before the tests.")
