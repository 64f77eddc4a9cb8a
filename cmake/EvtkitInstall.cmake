# Installation: the library, its public headers (the host interface and the rule-module
# contract, with every header they include), the evtkit command with the rule modules beside
# it, the sample machines, a CMake package (find_package(evtkit), target evtkit::evtkit) and a
# pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(EVTKIT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/evtkit)
set(EVTKIT_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/evtkit)

# A host installed anywhere finds the installed sample machine from the library's folder.
file(RELATIVE_PATH EVTKIT_LIB_TO_MACHINE ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}
     ${CMAKE_INSTALL_PREFIX}/${EVTKIT_INSTALL_DATADIR}/sample-machine)
target_compile_definitions(evtkit_objects PRIVATE EVTKIT_INSTALLED_MACHINE_FROM_LIBRARY="${EVTKIT_LIB_TO_MACHINE}")

target_compile_features(evtkit PUBLIC cxx_std_20)
install(TARGETS evtkit EXPORT evtkitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/evtkit)
# The evtkit command holds the library's code itself (host/CMakeLists.txt); the rule modules
# beside it, which other hosts load too, find the library in the library folder.
install(TARGETS evtkit-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers: these and, transitively, every project header that they include.
set(public_headers evtkit.h rules/rule_module.h rules/trans.h rules/record_view.h)
set(pending "")
foreach(header ${public_headers})
  if(EXISTS ${CMAKE_SOURCE_DIR}/src/${header})
    list(APPEND pending ${header})
  endif()
endforeach()
set(installed_headers "")
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST installed_headers)
    continue()
  endif()
  list(APPEND installed_headers ${header})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${header})
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
    if(EXISTS ${CMAKE_SOURCE_DIR}/src/${included})
      list(APPEND pending ${included})
    else()
      message(FATAL_ERROR "src/${header} includes \"${included}\", which is not below src/")
    endif()
  endforeach()
endwhile()
# The list, for the check that only these headers export (tests/library).
set(EVTKIT_INSTALLED_HEADERS_FILE ${CMAKE_BINARY_DIR}/cmake/installed_headers.txt)
string(REPLACE ";" "\n" installed_header_lines "${installed_headers}")
file(WRITE ${EVTKIT_INSTALLED_HEADERS_FILE} "${installed_header_lines}\n")
foreach(header ${installed_headers})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/evtkit/${folder})
endforeach()

# The sample machines.
install(DIRECTORY ${CMAKE_BINARY_DIR}/samples/machine/ DESTINATION ${EVTKIT_INSTALL_DATADIR}/sample-machine)
install(DIRECTORY ${CMAKE_BINARY_DIR}/samples/servers/ DESTINATION ${EVTKIT_INSTALL_DATADIR}/sample-servers
  OPTIONAL)

# The CMake package.
install(EXPORT evtkitTargets NAMESPACE evtkit:: DESTINATION ${EVTKIT_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/evtkitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/evtkitConfig.cmake INSTALL_DESTINATION ${EVTKIT_INSTALL_CMAKEDIR}
  PATH_VARS EVTKIT_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/evtkitConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/evtkitConfig.cmake ${CMAKE_BINARY_DIR}/cmake/evtkitConfigVersion.cmake
  DESTINATION ${EVTKIT_INSTALL_CMAKEDIR})

# The pkg-config file, relocatable as the rest: its prefix is found from its own folder.
file(RELATIVE_PATH EVTKIT_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" EVTKIT_PC_TO_PREFIX "${EVTKIT_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/evtkit.pc.in ${CMAKE_BINARY_DIR}/cmake/evtkit.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/evtkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
