# halvex_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <libs...>]
#                 [ENV <VAR=value...>] [XVFB [XVFB_SCREEN <WxHxD>]]
#                 [PROGRAM <program>] [READ_ONLY_PROGRAM_FOLDER])
# Builds a GoogleTest program and registers it with CTest under <label>, so an
# area runs alone with `ctest -L <label>`. Every test gets a private settings
# store and home folder below the build tree, never the user's own.
# XVFB runs the program on an X server of its own (tests that need real X
# windows; cmake/xvfb-test), on a screen of XVFB_SCREEN when given
# (1280x1024x24 otherwise).
# READ_ONLY_PROGRAM_FOLDER runs the test with the program folder installed as
# users have it: at another path, mounted read-only (cmake/read-only-program-
# folder; HALVEX_BIN_DIR names it).
# PROGRAM builds the sources into a program several tests of one folder share
# (one link and fuller batches instead of one per test, what a cold build
# spends most on after the headers); <name> stays a test of its own: its own
# process, sandbox, label and cost, running only the suites its SOURCES
# define. Calls that change the program (definitions, dependencies) name
# <program>, not <name>.
# A program every test is started through (scripts/test-costs sets itself
# here to count each test's CPU); empty runs the tests directly.
set(HALVEX_TEST_LAUNCHER "" CACHE STRING "Program every test is started through")
# The sandboxes of the test runs: one folder per ctest run, one per test
# inside it (cmake/test-sandbox).
set(HALVEX_TEST_SANDBOX ${CMAKE_BINARY_DIR}/test-sandbox)
if(HALVEX_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  # The common main() is compiled once and linked into every test program,
  # not once per program.
  add_library(halvex_test_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
  target_link_libraries(halvex_test_main PRIVATE GTest::gtest)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(halvex_test_main PRIVATE -O0)
  endif()
  # Every test runs below a reaper: no process a test starts outlives it
  # (cmake/test_reaper.cpp).
  add_executable(halvex_test_reaper ${CMAKE_CURRENT_LIST_DIR}/test_reaper.cpp)
  set_target_properties(halvex_test_reaper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()

# Rough seconds each long test program takes, for the order a parallel ctest
# starts them in: longest first, so no long program starts last and holds the
# stage alone while the other cores idle. ctest uses these only where its own
# record of earlier runs (Testing/Temporary/CTestCostData.txt) has none, as in
# a fresh clone, which is how CI builds. Others count as short.
set(HALVEX_TEST_COSTS
  shell_quit_tests 300 shell_look_tests 150 viewer_window_tests 145 shell_tests 100
  shell_installed_tests 120 shell_edit_tests 60 engine_output_play_tests 100 shell_play_tests 80
  stage_render_gl_tests 70 engine_video_source_tests 65 model_loader_tests 40
  recode_session_tests 65 engine_output_cuts_tests 50 gpu_effects_tests 50
  filters_stress_tests 45 throughput_bench_tests 45 engine_mixer_tests 45
  gpu_image_effect_tests 45 project_tests 40 shell_process_tests 40
  trim_play_tests 35 wave_extract_tests 35 pixmill_instance_test 35
  tonesmith_tests 30 gpu_composition_tests 30 timeline_transition_play_tests 30
  ndi_receive_tests 25 fixtures_tests 25 mjpeg_pack_tests 25 engine_audio_source_tests 25
  repository_window_tests 20 link_tests 20 preview_cache_tests 20
  pcm_wave_export_host_tests 20 shell_random_edit_tests 120 shell_quit_play_tests 100
  shell_picture_tests 85 shell_hand_tests 70 shell_trim_tests 60)

# How many times its idle time a test program may take before CTest takes it
# for hung (the programs of HALVEX_TEST_COSTS; 600 s at least for every test).
set(HALVEX_TEST_LOAD_FACTOR 15)

# halvex_test_filter(<out> <program> <test> <sources...>): the GoogleTest filter
# that runs the tests <sources> define and no others, for a test sharing
# <program> (test by test: tests of one fixture may live in files of two
# tests). A test two tests of one program claim, or a test that defines none,
# stops the configure: either would run a test twice or none silently.
function(halvex_test_filter out program test)
  set(patterns)
  set(macro_re "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)")
  set(name_re "[A-Za-z_0-9]+")
  foreach(src IN LISTS ARGN)
    get_filename_component(path ${src} ABSOLUTE)
    file(STRINGS ${path} lines REGEX "^${macro_re}\\( *${name_re} *, *${name_re} *\\)")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "^${macro_re}\\( *(${name_re}) *, *(${name_re})" found "${line}")
      set(kind ${CMAKE_MATCH_1})
      set(id "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
      get_property(owner GLOBAL PROPERTY HALVEX_TEST_${program}_${id})
      if(owner AND NOT owner STREQUAL test)
        message(FATAL_ERROR "${program}: ${id} is in both ${owner} and ${test}")
      endif()
      set_property(GLOBAL PROPERTY HALVEX_TEST_${program}_${id} ${test})
      # The names GoogleTest gives: Suite.Name, Suite/0.Name (typed),
      # Prefix/Suite.Name/0 (parameterised), Prefix/Suite/0.Name (both).
      if(kind STREQUAL "TEST_P")
        list(APPEND patterns "*/${id}/*")
      elseif(kind STREQUAL "TYPED_TEST")
        list(APPEND patterns "${CMAKE_MATCH_2}/*.${CMAKE_MATCH_3}")
      elseif(kind STREQUAL "TYPED_TEST_P")
        list(APPEND patterns "*/${CMAKE_MATCH_2}/*.${CMAKE_MATCH_3}")
      else()
        list(APPEND patterns "${id}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES patterns)
  if(NOT patterns)
    message(FATAL_ERROR "${program}: test ${test} defines no test")
  endif()
  list(JOIN patterns ":" joined)
  set(${out} "--gtest_filter=${joined}" PARENT_SCOPE)
endfunction()

function(halvex_add_test name)
  if(NOT HALVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "XVFB;READ_ONLY_PROGRAM_FOLDER;OWN_NETWORK"
                        "LABEL;TIMEOUT;XVFB_SCREEN;PROGRAM"
                        "SOURCES;LIBS;ENV" ${ARGN})
  if(T_XVFB AND NOT T_XVFB_SCREEN)
    set(T_XVFB_SCREEN 1280x1024x24)
  elseif(NOT T_XVFB)
    set(T_XVFB_SCREEN)
  endif()
  set(program ${name})
  set(filter)
  if(T_PROGRAM)
    set(program ${T_PROGRAM})
    halvex_test_filter(filter ${program} ${name} ${T_SOURCES})
  endif()
  if(NOT TARGET ${program})
    add_executable(${program})
    target_sources(${program} PRIVATE $<TARGET_OBJECTS:halvex_test_main>)
    target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    # Test programs are mostly assertion macros: unoptimised they build about
    # twice as fast and run about as fast (the code under test keeps its -O1).
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
      target_compile_options(${program} PRIVATE -O0)
    endif()
    # The tests' own code is checked by AddressSanitizer only: the code under
    # test keeps both sanitizers, and the undefined-behaviour checks in the
    # assertion-heavy test code cost about a quarter of its compile (a tenth
    # of the whole build on a two-core machine).
    if(HALVEX_SANITIZE)
      target_compile_options(${program} PRIVATE -fno-sanitize=undefined)
    endif()
    halvex_current_folder(here)
    halvex_headers(${program} PRIVATE ${here})
    # Every test can wait for events the same way (common/testing/WaitFor.h).
    halvex_headers(${program} PRIVATE common/testing)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  endif()
  # A source two tests of one program list (a support file) is built once.
  target_sources(${program} PRIVATE ${T_SOURCES})
  target_link_libraries(${program} PRIVATE ${T_LIBS})
  set(command $<TARGET_FILE:${program}> ${filter})
  if(T_READ_ONLY_PROGRAM_FOLDER)
    set(command ${CMAKE_SOURCE_DIR}/cmake/read-only-program-folder ${HALVEX_BIN_DIR} ${command})
  endif()
  # OWN_NETWORK: the program runs with a loopback of its own (cmake/own-network),
  # where the links' fixed ports are free.
  if(T_OWN_NETWORK)
    set(command ${CMAKE_SOURCE_DIR}/cmake/own-network ${command})
  endif()
  set(cost)
  list(FIND HALVEX_TEST_COSTS ${name} at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET HALVEX_TEST_COSTS ${at} cost)
  endif()
  # A long program's hang limit grows with what it takes idle: with a busy
  # loop on each of two cores, beside a second run, its tests take several
  # times their idle time (slow, not stuck).
  if(NOT T_TIMEOUT AND cost)
    math(EXPR scaled "${cost} * ${HALVEX_TEST_LOAD_FACTOR}")
    if(scaled GREATER 600)
      set(T_TIMEOUT ${scaled})
    endif()
  endif()
  halvex_register_test(${name} LABEL "${T_LABEL}" TIMEOUT "${T_TIMEOUT}"
    XVFB_SCREEN "${T_XVFB_SCREEN}" ENV ${T_ENV} COMMAND ${command})
  if(cost)
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()

# halvex_register_test(<name> LABEL <label> [TIMEOUT <s>] [XVFB_SCREEN <WxHxD>]
#                      [ENV <VAR=value...>] COMMAND <program> [arguments...])
# Registers one run of a built test program with CTest: in a sandbox of its
# own (cmake/test-sandbox: each ctest run has its own, so two runs in one
# build folder never meet), on an X server of its own when XVFB_SCREEN is
# given, with the common environment, below a reaper that ends whatever it
# leaves running and fails it for that (cmake/test_reaper.cpp).
function(halvex_register_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;XVFB_SCREEN" "ENV;COMMAND" ${ARGN})
  set(command ${T_COMMAND})
  if(T_XVFB_SCREEN)
    set(command ${CMAKE_SOURCE_DIR}/cmake/xvfb-test ${T_XVFB_SCREEN} ${command})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/test-sandbox ${HALVEX_TEST_SANDBOX} ${name}
            ${HALVEX_TEST_LAUNCHER} $<TARGET_FILE:halvex_test_reaper> ${command})
  # A limit on a hang, not on speed: the longest programs take a minute and
  # a half idle and several times that on a loaded machine.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # intercept_tls_get_addr=0: GCC 12's sanitizer runtime takes a dynamic TLS
  # block that malloc happened to place at a certain page offset for an old
  # glibc's block header and reads past it; the leak check at exit then dies
  # ("Tracer caught signal 11") after a test passed. The GL driver and the
  # plug-ins are loaded with dlopen, so their thread-locals are such blocks.
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABEL}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "HALVEX_BIN_DIR=${HALVEX_BIN_DIR};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/sanitizer.supp;UBSAN_OPTIONS=print_stacktrace=1;${T_ENV}"
    FIXTURES_REQUIRED halvex_sandbox)
endfunction()

if(HALVEX_TESTS)
  set(sandbox_run ${CMAKE_SOURCE_DIR}/cmake/test-sandbox ${HALVEX_TEST_SANDBOX})
  # Starts the run: its own sandbox folder, clear; those of runs that ended go.
  add_test(NAME halvex_sandbox_setup COMMAND ${sandbox_run} --new-run)
  set_tests_properties(halvex_sandbox_setup PROPERTIES FIXTURES_SETUP halvex_sandbox LABELS "setup")
  # Tests only read the program folder: its state before any test runs is
  # compared with its state after the last one (kept in the run's folder).
  add_test(NAME halvex_program_folder_saved
    COMMAND ${sandbox_run} program-folder ${CMAKE_COMMAND} -DBIN=${HALVEX_BIN_DIR} -DMODE=save
            -P ${CMAKE_CURRENT_LIST_DIR}/ProgramFolderState.cmake)
  set_tests_properties(halvex_program_folder_saved PROPERTIES
    FIXTURES_SETUP halvex_sandbox DEPENDS halvex_sandbox_setup LABELS "setup")
  add_test(NAME halvex_program_folder_untouched
    COMMAND ${sandbox_run} program-folder ${CMAKE_COMMAND} -DBIN=${HALVEX_BIN_DIR} -DMODE=check
            -P ${CMAKE_CURRENT_LIST_DIR}/ProgramFolderState.cmake)
  set_tests_properties(halvex_program_folder_untouched PROPERTIES
    FIXTURES_CLEANUP halvex_sandbox LABELS "setup")
endif()
