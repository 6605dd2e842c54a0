// Module loading over LoadLibraryW / GetProcAddress / FreeLibrary.
#include "win32_api.h"

namespace wyn::platform {

ModuleHandle LoadModule(std::u16string_view fileName) noexcept {
  try {
    const std::wstring name = win32::ToWide(fileName);
    return reinterpret_cast<ModuleHandle>(LoadLibraryW(name.c_str()));
  } catch (...) {  // out of memory while copying the name
    return 0;
  }
}

void* ModuleSymbol(ModuleHandle module, const char* name) noexcept {
  if (module == 0 || name == nullptr) {
    return nullptr;
  }
  const FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(module), name);
  return reinterpret_cast<void*>(address);
}

void ReleaseModule(ModuleHandle module) noexcept {
  if (module != 0) {
    FreeLibrary(reinterpret_cast<HMODULE>(module));
  }
}

}  // namespace wyn::platform
