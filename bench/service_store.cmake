# The service's stores: the cost of one template commit (write-ahead log against the rollback
# journal the store used before), of reading the registry at start with 1 and 16 sensors, and of
# an engine's gallery of 1,000 sealed templates, read afresh against kept.
if(TARGET wbioDaemon)
  wyn_add_benchmark(service_store_bench ${CMAKE_CURRENT_LIST_DIR}/service_store_bench.cpp)
  target_link_libraries(service_store_bench PRIVATE wbioDaemon wyntest_support)
endif()
