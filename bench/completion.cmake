# Completion-to-event latency through the fake framework's delivery thread.
if(TARGET wynfake_winbio)
  wyn_add_benchmark(completion_bench ${CMAKE_CURRENT_LIST_DIR}/completion_bench.cpp)
  target_link_libraries(completion_bench PRIVATE wynBiometrics)
  wynfake_use(completion_bench)
endif()
