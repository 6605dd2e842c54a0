# wyn_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#              [ENVIRONMENT <VAR=value...>])
# One GoogleTest program per call; each test case becomes a CTest test carrying the labels.
find_package(GTest REQUIRED)
include(GoogleTest)

function(wyn_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  wyn_warnings(${T_NAME})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENVIRONMENT}"
    DISCOVERY_TIMEOUT 60)
endfunction()
