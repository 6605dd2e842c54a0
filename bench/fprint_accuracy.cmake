# libfprint alone on synthetic fingers: the FMR/FNMR table and identification time by gallery
# size. A plain program (an accuracy table is not a timing loop); run it from the build folder,
# where it keeps its cache of enrolled gallery prints.
if(TARGET wynSynthetic)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WYN_FPRINT_BENCH IMPORTED_TARGET libfprint-2)
  if(WYN_FPRINT_BENCH_FOUND)
    add_executable(fprint_accuracy_bench ${CMAKE_CURRENT_LIST_DIR}/fprint_accuracy_bench.cpp
      ${PROJECT_SOURCE_DIR}/tests/synthetic/virtual_reader.cpp)
    target_include_directories(fprint_accuracy_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/synthetic)
    target_link_libraries(fprint_accuracy_bench PRIVATE wynSynthetic PkgConfig::WYN_FPRINT_BENCH)
    wyn_warnings(fprint_accuracy_bench)
  endif()
endif()
