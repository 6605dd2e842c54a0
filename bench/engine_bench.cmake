# The engine's speed and memory, with libfprint's comparison as the baseline in the same run:
# extraction, one comparison, identification over galleries of 100 to 100,000 fingers. Its smoke
# mode (ENGINE_BENCH_SMOKE=1, tiny sizes) is a test that keeps it working.
if(TARGET wynEngine AND TARGET wynImageFiles AND TARGET wynSynthetic)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WYN_ENGINE_BENCH_FPRINT IMPORTED_TARGET libfprint-2)
  if(WYN_ENGINE_BENCH_FPRINT_FOUND)
    wyn_add_benchmark(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp
      ${PROJECT_SOURCE_DIR}/tests/synthetic/virtual_reader.cpp)
    target_include_directories(engine_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/synthetic)
    target_link_libraries(engine_bench PRIVATE wynEngine wynImageFiles wynSynthetic
      PkgConfig::WYN_ENGINE_BENCH_FPRINT)
    add_test(NAME engine_bench_smoke COMMAND engine_bench --benchmark_min_time=0.01)
    set_tests_properties(engine_bench_smoke PROPERTIES LABELS engine TIMEOUT 600
      ENVIRONMENT ENGINE_BENCH_SMOKE=1)
  endif()
endif()
