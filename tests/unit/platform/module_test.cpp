/*
 * Loads a small test library under several spellings of its name, calls a function in it and looks
 * up symbols that are not there. The rows decide whether a load has to succeed; a zero handle
 * means it did not, and the symbol checks are then passed over.
 */
#include <gtest/gtest.h>

#include "wyn/platform.h"

namespace wyn::platform {
namespace {

struct ModuleCase {
  const char* label;
  std::u16string name;
  bool loads;
};

void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << c.label;
}

const std::u16string kDir = FromUtf8(WYN_TEST_MODULE_DIR);

class PlatformModule : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(PlatformModule, LoadsByWindowsOrNativeName) {
  const ModuleHandle module = LoadModule(GetParam().name);
  EXPECT_EQ(module != 0, GetParam().loads);
  if (module != 0) {
    using Answer = int (*)();
    const auto answer = reinterpret_cast<Answer>(ModuleSymbol(module, "wyn_test_module_answer"));
    // Checked with ASSERT because the next line calls through the pointer.
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(ModuleSymbol(module, "wyn_test_module_missing"), nullptr);
    EXPECT_EQ(ModuleSymbol(module, nullptr), nullptr);
    ReleaseModule(module);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlatformModule,
    ::testing::Values(ModuleCase{"dll_in_folder", kDir + u"/wynplatformtestmod.dll", true},
                      ModuleCase{"dll_upper_extension", kDir + u"/wynplatformtestmod.DLL", true},
                      ModuleCase{"dll_on_search_path", u"wynplatformtestmod.dll", true},
                      ModuleCase{"native_name", kDir + u"/libwynplatformtestmod.so", true},
                      ModuleCase{"case_kept", kDir + u"/WynPlatformTestMod.dll", false},
                      ModuleCase{"missing", kDir + u"/wyn-missing.dll", false},
                      ModuleCase{"not_a_dll", kDir + u"/wynplatformtestmod", false},
                      ModuleCase{"bare_extension", kDir + u"/.dll", false},
                      ModuleCase{"empty", u"", false}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(PlatformModuleEdges, NoneIsIgnored) {
  // With glibc, dlsym on a null handle searches the whole program and would find malloc, so zero
  // has to be caught before such a lookup.
  EXPECT_EQ(ModuleSymbol(0, "malloc"), nullptr);
  ReleaseModule(0);
}

}  // namespace
}  // namespace wyn::platform
