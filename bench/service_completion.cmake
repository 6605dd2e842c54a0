# Asynchronous sessions: completion latency from the service's reply to the library's event, and
# a whole asynchronous operation through the running service, against a thread hand-off.
if(TARGET wbioDaemon AND TARGET winbio)
  wyn_add_benchmark(service_completion_bench ${CMAKE_CURRENT_LIST_DIR}/service_completion_bench.cpp)
  target_link_libraries(service_completion_bench PRIVATE wbioDaemon wynBiometrics wyntest_service)
  target_compile_definitions(service_completion_bench PRIVATE
    "WINBIO_MODULE=\"$<TARGET_FILE:winbio>\"")
  add_dependencies(service_completion_bench winbio wbiosrvc)
endif()
