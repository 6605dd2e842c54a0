# One unprivileged user flooding the service: the memory 400 idle connections keep after a 1 MiB
# request each, and the service's CPU while one connection pipelines pings, with another user's
# ping against the idle service's (ratio in the same run). A program of its own; run it as root.
if(TARGET wbioDaemon AND TARGET wbiosrvc)
  add_executable(service_flood_bench ${CMAKE_CURRENT_LIST_DIR}/service_flood_bench.cpp)
  target_link_libraries(service_flood_bench PRIVATE wbioDaemon wyntest_service)
  add_dependencies(service_flood_bench wbiosrvc)
  wyn_warnings(service_flood_bench)
endif()
