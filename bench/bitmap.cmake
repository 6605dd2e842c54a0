# The demo's sample picture encoder against the per-pixel palette lookup it replaced and against a
# plain copy of the rows into a buffer of the file's size.
if(TARGET wynFingerPrintLogic)
  wyn_add_benchmark(bitmap_bench ${CMAKE_CURRENT_LIST_DIR}/bitmap_bench.cpp)
  target_link_libraries(bitmap_bench PRIVATE wynFingerPrintLogic)
endif()
