// Module loading over the dynamic linker. Callers name modules as on Windows ("winbio.dll"); a
// name ending in ".dll" that cannot be loaded as given is retried as "lib<name>.so" in the same
// folder, keeping the case of the name.
#include <dlfcn.h>

#include "wyn/platform.h"

namespace wyn::platform {

namespace {

ModuleHandle Open(const std::string& file) {
  return reinterpret_cast<ModuleHandle>(::dlopen(file.c_str(), RTLD_NOW));
}

bool EndsWithDll(std::string_view name) {
  if (name.size() < 4) {
    return false;
  }
  std::string_view ext = name.substr(name.size() - 4);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return ext[0] == '.' && lower(ext[1]) == 'd' && lower(ext[2]) == 'l' && lower(ext[3]) == 'l';
}

}  // namespace

ModuleHandle LoadModule(std::u16string_view fileName) noexcept {
  try {
    if (fileName.empty() || fileName.find(u'\0') != std::u16string_view::npos) {
      return 0;  // dlopen would hand out the main program for an empty name
    }
    const std::string file = ToUtf8(NativePath(fileName));
    if (ModuleHandle module = Open(file)) {
      return module;
    }
    if (!EndsWithDll(file)) {
      return 0;
    }
    const std::size_t slash = file.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = file.substr(start, file.size() - 4 - start);
    if (stem.empty()) {
      return 0;
    }
    return Open(file.substr(0, start) + "lib" + stem + ".so");
  } catch (...) {
    return 0;
  }
}

void* ModuleSymbol(ModuleHandle module, const char* name) noexcept {
  if (module == 0 || name == nullptr) {
    return nullptr;
  }
  return ::dlsym(reinterpret_cast<void*>(module), name);
}

void FreeModule(ModuleHandle module) noexcept {
  if (module != 0) {
    ::dlclose(reinterpret_cast<void*>(module));
  }
}

}  // namespace wyn::platform
