# A libfprint reader through the service against libfprint alone, in one run, as two programs:
# the FMR/FNMR table over synthetic fingers enrolled and matched through the framework's
# functions (service_accuracy_bench), and identification time by gallery size through the service
# against the engine alone, the galleries sealed into the service's system database
# (service_identify_bench, which keeps its caches of enrolled gallery fingers in the folder it
# runs in). Their smoke modes, with tiny sizes, are tests that keep them working.
if(TARGET wbioDaemon AND TARGET winbio AND TARGET wynSynthetic AND WYN_HAVE_READERS)
  wyn_reader_bench(service_accuracy_bench)
  add_test(NAME service_accuracy_bench_smoke COMMAND service_accuracy_bench --smoke)
  set_tests_properties(service_accuracy_bench_smoke PROPERTIES LABELS readers TIMEOUT 900)

  wyn_reader_bench(service_identify_bench)
  add_test(NAME service_identify_bench_smoke
    COMMAND service_identify_bench --smoke
      --cache ${CMAKE_CURRENT_BINARY_DIR}/service_identify_smoke.cache
      --engine-cache ${CMAKE_CURRENT_BINARY_DIR}/service_identify_smoke_engine.cache)
  set_tests_properties(service_identify_bench_smoke PROPERTIES LABELS readers TIMEOUT 900)
endif()
