# The service: identification against galleries of 100, 1,000 and 10,000 templates, and a no-op
# round trip (WinBioEnumBiometricUnits) through the client module against the fake module.
if(TARGET wbioDaemon AND TARGET winbio)
  wyn_add_benchmark(service_bench ${CMAKE_CURRENT_LIST_DIR}/service_bench.cpp)
  target_link_libraries(service_bench PRIVATE wbioDaemon wyntest_service ${CMAKE_DL_LIBS})
  if(TARGET wynfake_winbio)
    set(_wyn_fake_module $<TARGET_FILE:wynfake_winbio>)
    add_dependencies(service_bench wynfake_winbio)
  else()
    set(_wyn_fake_module $<TARGET_FILE:null_winbio>)
  endif()
  target_compile_definitions(service_bench PRIVATE
    "WINBIO_MODULE=\"$<TARGET_FILE:winbio>\""
    "FAKE_MODULE=\"${_wyn_fake_module}\"")
  add_dependencies(service_bench winbio wbiosrvc)
endif()
