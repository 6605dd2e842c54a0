# The engine against libfprint's matcher on the same images in one run: FMR/FNMR tables on
# synthetic fingers and on folders of real prints. A plain program (an accuracy table is not a
# timing loop); its smoke mode, with tiny sizes, is a test that keeps it working.
if(TARGET wynEngine AND TARGET wynImageFiles AND TARGET wynVirtualReader)
  add_executable(engine_accuracy_bench ${CMAKE_CURRENT_LIST_DIR}/engine_accuracy_bench.cpp)
  target_link_libraries(engine_accuracy_bench PRIVATE wynEngine wynImageFiles wynVirtualReader)
  wyn_warnings(engine_accuracy_bench)
  add_test(NAME engine_accuracy_bench_smoke COMMAND engine_accuracy_bench --smoke)
  set_tests_properties(engine_accuracy_bench_smoke PROPERTIES LABELS engine TIMEOUT 600)
endif()
