# Debian packages, one per install component, with dependencies from dpkg-shlibdeps and between
# the components. Each package carries the copyright and changelog Debian policy asks for.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wynbiometrics)
set(CPACK_PACKAGE_VENDOR "Wynetic")
set(CPACK_PACKAGE_CONTACT "wynBiometrics maintainers <wynbiometrics@wynetic.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)  # a component's DEPENDS become package Depends
set(CPACK_COMPONENTS_ALL runtime dev service)
if(TARGET wynFingerPrint)
  list(APPEND CPACK_COMPONENTS_ALL demo)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://wynetic.example/wynbiometrics")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The project's own shared library satisfies its programs; its package is a declared dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/library)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libwynbiometrics1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file tells packages built against the library which package provides it; the
# ldconfig trigger refreshes the linker cache once per installation run.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "fingerprint component library - shared library
 wynBiometrics wraps the biometric framework's functions in components: a
 fingerprint client (enroll, identify, verify, locate), storage of the
 framework's configuration and private pools. This package holds the shared
 library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libwynbiometrics-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libsqlite3-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "fingerprint component library - development files
 wynBiometrics wraps the biometric framework's functions in components. This
 package holds the headers, the CMake package (find_package(wynBiometrics))
 and the pkg-config file.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME wynbiometrics-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_SERVICE_DEPENDS runtime)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION "biometric service for wynBiometrics
 wbiosrvc provides the biometric framework on Linux: sensors (virtual ones
 and libfprint readers), sessions, template databases. A systemd socket
 starts it on the first client connection. The package also holds the
 framework module the library loads and the tools wbio (fingerprint
 operations), wbiosensor (virtual sensors), wbioreg (the machine store) and
 wbiomatch (the fingerprint engine on image and template files).")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME wynfingerprint)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_DEMO_DEPENDS runtime service)
set(CPACK_COMPONENT_DEMO_DESCRIPTION "fingerprint demonstration program for wynBiometrics
 wynFingerPrint enrolls, identifies and verifies fingers and manages private
 pools through the wynBiometrics components; wbiopad touches the service's
 virtual sensors.")

# Debian's copyright and changelog in every package's documentation folder.
set(_wyn_debian_doc ${CMAKE_CURRENT_BINARY_DIR}/debian-doc)
file(MAKE_DIRECTORY ${_wyn_debian_doc})
add_custom_command(OUTPUT ${_wyn_debian_doc}/changelog.gz
  COMMAND gzip -n -9 -c ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog > ${_wyn_debian_doc}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog VERBATIM)
add_custom_target(debian-doc ALL DEPENDS ${_wyn_debian_doc}/changelog.gz)
foreach(_component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${_component} _upper)
  set(_package ${CPACK_DEBIAN_${_upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright ${_wyn_debian_doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_component})
endforeach()

include(CPack)
