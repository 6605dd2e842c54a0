// A module for the loader tests: one exported function with a known answer.
extern "C" __attribute__((visibility("default"))) int wyn_test_module_answer() {
  return 42;
}
