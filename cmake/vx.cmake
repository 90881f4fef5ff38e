# Helpers shared by every folder: one library target per folder, its sources
# found in the listed sub-folders, its tests in <folder>/tests as one test
# executable, which CTest runs whole (or, with -DVX_TEST_EACH=ON, case by case).

# vx_library(<name> [DIRS dir...] [DEPS target...] [PRIVATE_DEPS target...]
#            [SEPARATE file...])
function(vx_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS;PRIVATE_DEPS;SEPARATE" ${ARGN})
  # Only the gui folders use Qt, so the core builds with -DVX_GUI=OFF.
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/gui$" AND "${A_DEPS};${A_PRIVATE_DEPS}" MATCHES "Qt6::|(^|;)[a-z_]*gui(;|$)")
    message(FATAL_ERROR "${name}: a library outside the gui folders may not use Qt or a gui library")
  endif()
  if(NOT A_DIRS)
    set(A_DIRS .)
  endif()
  set(srcs)
  foreach(d IN LISTS A_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    # a folder with headers only so far
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  vx_library_build_speed(${name} SEPARATE ${A_SEPARATE})
endfunction()

# Build time of a library (docs/build-time.md): its sources are compiled in
# batches of VX_UNITY_LIB_BATCH files, one translation unit each, so the
# standard library's headers are parsed, and the inline functions and
# templates they share are compiled, once per batch instead of once per file.
# The files of a batch share their unnamed namespaces, file-local statics and
# `using` lines: two helpers of one name in one library are an error. Rename
# one, or name its file (relative to the folder) after SEPARATE to compile it
# on its own. -DVX_UNITY_LIBS=OFF compiles every file on its own.
function(vx_library_build_speed target)
  cmake_parse_arguments(A "" "" "SEPARATE" ${ARGN})
  foreach(f IN LISTS A_SEPARATE)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      message(FATAL_ERROR "${target}: SEPARATE names ${f}, which does not exist")
    endif()
    set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  if(VX_UNITY_LIBS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VX_UNITY_LIB_BATCH})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Build time of a test program (docs/build-time.md). Its sources are
# compiled in batches of VX_UNITY_TEST_BATCH files, one translation unit each
# (a unity build): the test framework's and the standard library's templates
# are then compiled once per batch instead of once per file. A source that
# cannot share a unit with others (a helper of the same name as one in
# another file) is named after SEPARATE in its folder's vx_tests() and
# compiled on its own.
# In the sanitizer builds the test programs' own code is not optimised: the
# code under test is, in its libraries, and the optimiser's passes over the
# assertion macros were half of the build.
function(vx_test_build_speed target)
  cmake_parse_arguments(A "" "" "SEPARATE" ${ARGN})
  foreach(f IN LISTS A_SEPARATE)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${f})
      message(FATAL_ERROR "${target}: SEPARATE names tests/${f}, which does not exist")
    endif()
    set_source_files_properties(tests/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  if(VX_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VX_UNITY_TEST_BATCH})
    # A fixture in an unnamed namespace is right in a source file; the
    # compiler only sees it inside an included file here.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(VX_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# vx_tests(<name> [EACH] [DEPS target...] [LABELS label...] [SEPARATE file...])
# Test executables labelled "tsan" hold threading tests; the target
# tsan_tests builds just those for the ThreadSanitizer run. EACH: CTest runs
# the program's cases one process each, for a program whose tests do not
# pass in one process yet.
function(vx_tests name)
  if(NOT VX_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "EACH" "" "DEPS;LABELS;SEPARATE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # The test data and program folders are absolute paths; they go into one
  # generated source, not onto every compile line (see base/tests/test_paths.h).
  set(paths ${CMAKE_CURRENT_BINARY_DIR}/${name}_paths.cpp)
  file(CONFIGURE OUTPUT ${paths} CONTENT
"const char* vxTestDataDir() { return \"${CMAKE_CURRENT_SOURCE_DIR}/tests/data\"; }
const char* vxBundleDir() { return \"${VX_BUNDLE_DIR}\"; }
")
  add_executable(${name} ${srcs} ${paths})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  vx_test_build_speed(${name} SEPARATE ${A_SEPARATE})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest vx_test_main Threads::Threads)
  target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/base/tests/test_paths.h)
  if("tsan" IN_LIST A_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
  if(VX_TEST_EACH OR A_EACH)
    # every case a process of its own, listed by name: for running one case
    # with `ctest -R`, at the cost of a process (and a sanitizer start) per case
    set(props TIMEOUT 300)
    if(A_LABELS)
      list(APPEND props LABELS "${A_LABELS}")
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${props})
    return()
  endif()
  # The program runs whole, once, its cases in an order shuffled anew each run;
  # GoogleTest prints the seed, and GTEST_RANDOM_SEED=<seed> replays that order
  # (scripts/test names the failed and skipped cases from the output).
  add_test(NAME ${name} COMMAND ${name} --gtest_shuffle)
  # CTest starts the costliest programs first (by their last run, else by
  # this guess, their number of sources), so no long one is left for the end
  list(LENGTH srcs cost)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${VX_TEST_PROGRAM_TIMEOUT} COST ${cost})
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()
