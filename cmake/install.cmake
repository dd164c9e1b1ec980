# Install rules of the C++ library: the static library, the public headers
# (korvo/src/include/korvo/*.h, which include only each other) and a CMake
# package file exporting korvo::korvo, so that a C++ project can write
#   find_package(korvo)
#   target_link_libraries(app PRIVATE korvo::korvo)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORVO_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvo)

install(TARGETS korvo
  EXPORT korvoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY korvo/src/include/korvo
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT korvoTargets
  NAMESPACE korvo::
  DESTINATION ${KORVO_CMAKE_INSTALL_DIR})

configure_package_config_file(cmake/korvoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/korvoConfig.cmake
  INSTALL_DESTINATION ${KORVO_CMAKE_INSTALL_DIR})
# Before 1.0 a minor version may change the library's interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/korvoConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/korvoConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/korvoConfigVersion.cmake
  DESTINATION ${KORVO_CMAKE_INSTALL_DIR})
