# A libfprint reader through the service against libfprint alone, in one run: the FMR/FNMR table
# over synthetic fingers enrolled and matched through the framework's functions, and identify time
# by gallery size. A plain program run from the build folder (it keeps its cache of enrolled
# gallery prints there); its smoke mode, with tiny sizes, is a test that keeps it working.
if(TARGET wbioDaemon AND TARGET winbio AND TARGET wynSynthetic AND WYN_HAVE_READERS)
  add_executable(service_accuracy_bench ${CMAKE_CURRENT_LIST_DIR}/service_accuracy_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/synthetic/virtual_reader.cpp)
  target_include_directories(service_accuracy_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/synthetic)
  target_link_libraries(service_accuracy_bench PRIVATE wbioDaemon wynSynthetic ${CMAKE_DL_LIBS})
  target_compile_definitions(service_accuracy_bench PRIVATE
    "WBIO_BIN_DIR=\"${WYN_SERVICE_BIN_DIR}\""
    "WINBIO_MODULE=\"$<TARGET_FILE:winbio>\"")
  add_dependencies(service_accuracy_bench winbio wbiosrvc)
  wyn_warnings(service_accuracy_bench)

  add_test(NAME service_accuracy_bench_smoke
    COMMAND service_accuracy_bench --smoke
      --cache ${CMAKE_CURRENT_BINARY_DIR}/service_accuracy_smoke.cache)
  set_tests_properties(service_accuracy_bench_smoke PROPERTIES LABELS readers TIMEOUT 900)
endif()
