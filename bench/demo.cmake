# wynFingerPrint's cold start to its first paint, offscreen, against starting a trivial program.
if(TARGET wynFingerPrintView)
  add_executable(demo_first_paint_probe ${CMAKE_CURRENT_LIST_DIR}/demo_first_paint_probe.cpp)
  target_link_libraries(demo_first_paint_probe PRIVATE wynFingerPrintView)
  wyn_warnings(demo_first_paint_probe)

  wyn_add_benchmark(demo_cold_start_bench ${CMAKE_CURRENT_LIST_DIR}/demo_cold_start_bench.cpp)
  target_compile_definitions(demo_cold_start_bench PRIVATE
    "DEMO_PROBE_PATH=\"$<TARGET_FILE:demo_first_paint_probe>\"")
  add_dependencies(demo_cold_start_bench demo_first_paint_probe)
endif()
