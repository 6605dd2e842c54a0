# A long identify on a libfprint reader against the service's other clients: how long a ping
# waits while libfprint matches a gallery of 1 to 1,000 prints on the service's loop.
if(TARGET wbioDaemon AND TARGET winbio AND TARGET wynSynthetic AND WYN_HAVE_READERS)
  add_executable(readers_stall_bench ${CMAKE_CURRENT_LIST_DIR}/readers_stall_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/synthetic/virtual_reader.cpp)
  target_include_directories(readers_stall_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/synthetic)
  target_link_libraries(readers_stall_bench PRIVATE wbioDaemon wynSynthetic ${CMAKE_DL_LIBS})
  target_compile_definitions(readers_stall_bench PRIVATE
    "WBIO_BIN_DIR=\"${WYN_SERVICE_BIN_DIR}\""
    "WINBIO_MODULE=\"$<TARGET_FILE:winbio>\"")
  add_dependencies(readers_stall_bench winbio wbiosrvc)
  wyn_warnings(readers_stall_bench)
endif()
