#include "database_config.h"

#include <exception>

#include "wyn/platform.h"
#include "wyn/registry_paths.h"

namespace wyn::service {

bool WriteDatabaseFilePath(const WINBIO_GUID& id, const std::u16string& filePath) {
  try {
    platform::Registry registry(platform::kKeyWrite);
    if (!registry.OpenKey(std::u16string(registry_paths::kDatabasesKey) + u"\\" + GUIDToText(id),
                          false)) {
      return false;
    }
    registry.WriteString(registry_paths::kFilePathValue, filePath);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::u16string AutoDatabasePath(const WINBIO_GUID& id) {
  return u"\\SYSTEM32\\WINBIODATABASE\\" + GUIDToBareText(id) + u".DAT";
}

}  // namespace wyn::service
