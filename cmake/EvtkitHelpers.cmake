# Real logs recorded on Windows machines live in a "shared/samples" folder beside the checkout
# (or beside the folder that holds it, for extra worktrees); tests that read them skip when
# there is none.
set(EVTKIT_SHARED_SAMPLES_DIR "${CMAKE_SOURCE_DIR}/../shared/samples" CACHE PATH "folder of real sample logs")
if(NOT EXISTS ${EVTKIT_SHARED_SAMPLES_DIR} AND EXISTS ${CMAKE_SOURCE_DIR}/../../shared/samples)
  set(EVTKIT_SHARED_SAMPLES_DIR "${CMAKE_SOURCE_DIR}/../../shared/samples" CACHE PATH "folder of real sample logs" FORCE)
endif()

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
  # Installed beside the evtkit command, where the translator looks for them.
  include(GNUInstallDirs)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# Links a program of this project with the library's code itself: the static library
# evtkit_internal, or evtkit_internal_tests (the test hooks built in) with TEST_HOOKS. All of it
# is linked, and the program exports the API (the symbols that libevtkit.so exports) under the
# library's own name (soname libevtkit.so.0): a rule module that the program loads, which needs
# libevtkit.so.0, then binds to the program's copy, and no second copy of the library, with
# state of its own, is loaded beside it.
function(evtkit_link_internal target)
  cmake_parse_arguments(ARG "TEST_HOOKS" "" "" ${ARGN})
  set(library evtkit_internal)
  if(ARG_TEST_HOOKS)
    set(library evtkit_internal_tests)
  endif()
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_options(${target} PRIVATE "LINKER:-soname,$<TARGET_SONAME_FILE_NAME:evtkit>")
endfunction()

# A test executable made of the given sources, linked with the library's code (the test hooks
# built in), the writers and GoogleTest, its cases registered with CTest.
function(evtkit_add_test target)
  add_executable(${target} ${ARGN})
  evtkit_link_internal(${target} TEST_HOOKS)
  target_link_libraries(${target} PRIVATE evtkit_writers GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    EVTKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    EVTKIT_BINARY_DIR="${CMAKE_BINARY_DIR}"
    EVTKIT_PROGRAM_DIR="${EVTKIT_PROGRAM_DIR}"
    EVTKIT_SHARED_SAMPLES_DIR="${EVTKIT_SHARED_SAMPLES_DIR}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES ENVIRONMENT "TZ=UTC;LC_ALL=C")
endfunction()

# A message DLL made from a message text file (.mc) with the MinGW tools, as Windows developers
# make them: windmc compiles the texts into message-table resources (one per language of the
# file), windres turns them into a COFF object and ld links a DLL that holds no code. The .mc
# file is read as UTF-8 and given CR LF line ends first, so that every message line ends in
# CR LF as in a DLL built on Windows. OUT_PATH may end in .dll, .exe or .mui.
#   I686: a PE32 (i386) module instead of PE32+ (x86-64).
#   ANSI: single-byte entries in each language's code page instead of UTF-16 ones.
#   NEUTRAL: the tables get the neutral language (0x0000), which windmc cannot name itself;
#            write the .mc with one language, whose tables are then relabelled.
# Adds TARGET, built by default, whose output is OUT_PATH.
set(EVTKIT_HELPERS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(evtkit_add_message_dll target mc_file out_path)
  cmake_parse_arguments(ARG "I686;ANSI;NEUTRAL" "" "" ${ARGN})
  if(ARG_I686)
    set(tools i686-w64-mingw32)
    set(machine pe-i386)
  else()
    set(tools x86_64-w64-mingw32)
    set(machine pe-x86-64)
  endif()
  find_program(EVTKIT_${target}_WINDMC ${tools}-windmc REQUIRED)
  find_program(EVTKIT_${target}_WINDRES ${tools}-windres REQUIRED)
  find_program(EVTKIT_${target}_LD ${tools}-ld REQUIRED)
  if(ARG_ANSI)
    set(entries -A)
  else()
    set(entries -U)
  endif()
  set(relabel "")
  if(ARG_NEUTRAL)
    set(relabel COMMAND ${CMAKE_COMMAND} -DFILE=${CMAKE_CURRENT_BINARY_DIR}/${target}.d/messages.rc
                -P ${EVTKIT_HELPERS_DIR}/NeutralResources.cmake)
  endif()
  get_filename_component(mc_file ${mc_file} ABSOLUTE)
  get_filename_component(out_dir ${out_path} DIRECTORY)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.d)
  add_custom_command(OUTPUT ${out_path}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work} ${out_dir}
    COMMAND ${CMAKE_COMMAND} -DIN=${mc_file} -DOUT=${work}/messages.mc -P ${EVTKIT_HELPERS_DIR}/CrlfText.cmake
    COMMAND ${EVTKIT_${target}_WINDMC} ${entries} -C 65001 -r ${work} -h ${work} ${work}/messages.mc
    ${relabel}
    COMMAND ${EVTKIT_${target}_WINDRES} --preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
            -I ${work} -F ${machine} -O coff -i ${work}/messages.rc -o ${work}/messages.o
    COMMAND ${EVTKIT_${target}_LD} --dll -e 0 -s --no-insert-timestamp -o ${out_path} ${work}/messages.o
    DEPENDS ${mc_file} ${EVTKIT_HELPERS_DIR}/CrlfText.cmake ${EVTKIT_HELPERS_DIR}/NeutralResources.cmake
    COMMENT "Building message module ${out_path}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out_path})
endfunction()

# A provider module: the instrumentation manifest `manifest` compiled by our manifest compiler
# (samples/tools/compile_manifest.py) into the module's WEVT_TEMPLATE resource, its strings
# into the message table through windmc. The compiler's listing of what the manifest defines
# is written beside the module as <module>.listing.txt, for the reader's tests.
function(evtkit_add_manifest_dll target manifest out_path)
  set(tools x86_64-w64-mingw32)
  find_program(EVTKIT_${target}_WINDMC ${tools}-windmc REQUIRED)
  find_program(EVTKIT_${target}_WINDRES ${tools}-windres REQUIRED)
  find_program(EVTKIT_${target}_LD ${tools}-ld REQUIRED)
  set(compiler ${PROJECT_SOURCE_DIR}/samples/tools/compile_manifest.py)
  get_filename_component(manifest ${manifest} ABSOLUTE)
  get_filename_component(out_dir ${out_path} DIRECTORY)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.d)
  file(MAKE_DIRECTORY ${work})  # the tools run there
  add_custom_command(OUTPUT ${out_path} ${out_path}.listing.txt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work} ${out_dir}
    COMMAND /usr/bin/python3 ${compiler} ${manifest} --binary ${work}/manifest.bin --mc ${work}/manifest_lf.mc
            --rc ${work}/module.rc --listing ${out_path}.listing.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${work}/manifest_lf.mc -DOUT=${work}/messages.mc -P ${EVTKIT_HELPERS_DIR}/CrlfText.cmake
    COMMAND ${EVTKIT_${target}_WINDMC} -U -C 65001 -r ${work} -h ${work} ${work}/messages.mc
    COMMAND ${EVTKIT_${target}_WINDRES} --preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
            -I ${work} -F pe-x86-64 -O coff -i ${work}/module.rc -o ${work}/module.o
    COMMAND ${EVTKIT_${target}_LD} --dll -e 0 -s --no-insert-timestamp -o ${out_path} ${work}/module.o
    WORKING_DIRECTORY ${work}
    DEPENDS ${manifest} ${compiler} ${EVTKIT_HELPERS_DIR}/CrlfText.cmake
    COMMENT "Building provider module ${out_path}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out_path})
endfunction()
