# The engine's speed and memory, with libfprint's comparison as the baseline in the same run:
# extraction, one comparison, identification over galleries of 100 to 100,000 fingers. Its smoke
# mode (ENGINE_BENCH_SMOKE=1, tiny sizes) is a test that keeps it working.
if(TARGET wynEngine AND TARGET wynImageFiles AND TARGET wynVirtualReader)
  wyn_add_benchmark(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
  target_link_libraries(engine_bench PRIVATE wynEngine wynImageFiles wynVirtualReader)
  add_test(NAME engine_bench_smoke COMMAND engine_bench --benchmark_min_time=0.01)
  set_tests_properties(engine_bench_smoke PROPERTIES LABELS engine TIMEOUT 600
    ENVIRONMENT ENGINE_BENCH_SMOKE=1)
endif()
