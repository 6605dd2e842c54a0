// Module loading over the dynamic linker. Callers name modules as on Windows ("winbio.dll"); a
// name ending in ".dll" that cannot be loaded as given is retried as "lib<name>.so" in the same
// folder, keeping the case of the name.
//
// A bare name is looked for, in this order, beside the library holding this code (the shared
// wynBiometrics, or the program it is linked into) and in that library's module folder, beside
// the running program, in the module and lib folders of the install the program belongs to
// (relative to the program's folder), and only then along the system's search path. Installed
// programs, and programs of their own linked to the installed library, so find the installed
// module without LD_LIBRARY_PATH, as a Windows program finds a DLL in its folder.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "wyn/platform.h"

#ifndef WYN_LIBDIR_FROM_BINDIR
#define WYN_LIBDIR_FROM_BINDIR "../lib"
#endif
#ifndef WYN_MODULEDIR_FROM_LIBDIR
#define WYN_MODULEDIR_FROM_LIBDIR "wynbiometrics"
#endif
#ifndef WYN_MODULEDIR_FROM_BINDIR
#define WYN_MODULEDIR_FROM_BINDIR "../lib/wynbiometrics"
#endif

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

// The name as given, then its "lib<stem>.so" spelling when it names a DLL.
ModuleHandle OpenEitherSpelling(const std::string& file) {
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
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folders a bare name is looked for in before the system's search path; duplicates dropped.
std::vector<std::string> PrivateFolders() {
  std::vector<std::string> folders;
  const auto add = [&folders](std::string folder) {
    if (folder.empty()) {
      return;
    }
    for (const std::string& known : folders) {
      if (known == folder) {
        return;
      }
    }
    folders.push_back(std::move(folder));
  };
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&PrivateFolders), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    const std::string library = FolderOf(info.dli_fname);
    add(library);
    add(library + "/" WYN_MODULEDIR_FROM_LIBDIR);  // an installed library's module folder
  }
  const std::string program = FolderOf(ToUtf8(ExecutablePath()));
  add(program);
  if (!program.empty()) {
    add(program + "/" WYN_MODULEDIR_FROM_BINDIR);
    add(program + "/" WYN_LIBDIR_FROM_BINDIR);
  }
  return folders;
}

}  // namespace

ModuleHandle LoadModule(std::u16string_view fileName) noexcept {
  try {
    if (fileName.empty() || fileName.find(u'\0') != std::u16string_view::npos) {
      return 0;  // dlopen would hand out the main program for an empty name
    }
    const std::string file = ToUtf8(NativePath(fileName));
    if (file.find('/') == std::string::npos) {
      for (const std::string& folder : PrivateFolders()) {
        if (ModuleHandle module = OpenEitherSpelling(folder + "/" + file)) {
          return module;
        }
      }
    }
    return OpenEitherSpelling(file);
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

void ReleaseModule(ModuleHandle module) noexcept {
  if (module != 0) {
    ::dlclose(reinterpret_cast<void*>(module));
  }
}

}  // namespace wyn::platform
