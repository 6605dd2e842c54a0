# The binding's call overhead against a direct call through the same function pointer.
add_library(null_winbio SHARED ${CMAKE_CURRENT_LIST_DIR}/null_winbio.cpp)
target_include_directories(null_winbio PRIVATE ${PROJECT_SOURCE_DIR}/library/include)
set_target_properties(null_winbio PROPERTIES CXX_VISIBILITY_PRESET hidden)
wyn_add_benchmark(binding_bench ${CMAKE_CURRENT_LIST_DIR}/binding_bench.cpp)
target_link_libraries(binding_bench PRIVATE wynBiometrics ${CMAKE_DL_LIBS})
target_compile_definitions(binding_bench PRIVATE "NULL_WINBIO_PATH=\"$<TARGET_FILE:null_winbio>\"")
add_dependencies(binding_bench null_winbio)
