# Adds every sub-folder of DIR that holds a CMakeLists.txt.
function(evtkit_add_subfolders dir)
  file(GLOB entries LIST_DIRECTORIES true ${dir}/*)
  list(SORT entries)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()

# A rule module: a shared object named like its Windows counterpart (RULGENERIC.DLL) in the
# program's directory, linked against the library so that the fields it allocates are freed there.
function(evtkit_add_rule_module target file_name)
  add_library(${target} MODULE ${ARGN})
  target_link_libraries(${target} PRIVATE evtkit)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${file_name} SUFFIX ".DLL"
    LIBRARY_OUTPUT_DIRECTORY ${EVTKIT_PROGRAM_DIR})
endfunction()

# A test executable made of the given sources, linked with the library and GoogleTest,
# its cases registered with CTest.
function(evtkit_add_test target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE evtkit GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    EVTKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    EVTKIT_BINARY_DIR="${CMAKE_BINARY_DIR}"
    EVTKIT_PROGRAM_DIR="${EVTKIT_PROGRAM_DIR}"
    EVTKIT_SHARED_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/../shared/samples")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES ENVIRONMENT "TZ=UTC;LC_ALL=C")
endfunction()
