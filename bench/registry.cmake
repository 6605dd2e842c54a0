# The registry store against bare SQLite doing the same writes.
find_package(SQLite3 REQUIRED)
wyn_add_benchmark(registry_bench ${CMAKE_CURRENT_LIST_DIR}/registry_bench.cpp)
target_link_libraries(registry_bench PRIVATE wynPlatform SQLite::SQLite3)
