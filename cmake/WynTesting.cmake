# wyn_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#              [ENVIRONMENT <VAR=value...>] [MACHINE])
# One GoogleTest program per call; each test case becomes a CTest test carrying the labels.
# MACHINE: the tests change machine-wide state. On POSIX each test has a machine root of its own;
# on Windows they all share the one registry, so there they never run alongside each other.
#
# Cross-compiled, GoogleTest is built from Debian's sources for the target (the installed
# libraries are the build machine's), and the programs run through CMAKE_CROSSCOMPILING_EMULATOR
# both for test discovery and under CTest.
if(CMAKE_CROSSCOMPILING)
  set(WYN_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(${WYN_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

function(wyn_add_test)
  cmake_parse_arguments(T "MACHINE" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  wyn_warnings(${T_NAME})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(_properties LABELS "${T_LABELS}")
  if(T_ENVIRONMENT)
    list(APPEND _properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_MACHINE AND WIN32)
    list(APPEND _properties RESOURCE_LOCK wyn_machine_registry)
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES ${_properties} DISCOVERY_TIMEOUT 60)
endfunction()
