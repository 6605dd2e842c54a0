# Package files so that applications can find_package(wynBiometrics) or use pkg-config.
include(CMakePackageConfigHelpers)

set(WYN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wynBiometrics)
install(EXPORT wynBiometricsTargets NAMESPACE wynBiometrics:: DESTINATION ${WYN_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wynBiometricsConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/wynBiometricsConfig.cmake INSTALL_DESTINATION ${WYN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/wynBiometricsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wynBiometricsConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/wynBiometricsConfigVersion.cmake
        DESTINATION ${WYN_CMAKE_DIR} COMPONENT dev)

# wynPlatform is always a static archive, so its dependencies belong in every link line.
if(WYN_PLATFORM STREQUAL "posix")
  set(WYN_PC_REQUIRES "sqlite3")
  set(WYN_PC_LIBS "-lpthread -ldl")
else()
  set(WYN_PC_REQUIRES "")
  set(WYN_PC_LIBS "-ladvapi32 -luser32")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/wynBiometrics.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/wynBiometrics.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wynBiometrics.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
