# libfprint alone on synthetic fingers: the FMR/FNMR table and identification time by gallery
# size. A plain program (an accuracy table is not a timing loop); run it from the build folder,
# where it keeps its cache of enrolled gallery prints.
if(TARGET wynVirtualReader)
  add_executable(fprint_accuracy_bench ${CMAKE_CURRENT_LIST_DIR}/fprint_accuracy_bench.cpp)
  target_link_libraries(fprint_accuracy_bench PRIVATE wynVirtualReader)
  wyn_warnings(fprint_accuracy_bench)
endif()
