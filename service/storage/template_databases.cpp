#include "template_databases.h"

#include <filesystem>

#include "service_log.h"
#include "wyn/platform.h"

namespace wyn::service {

namespace {

std::string Utf8(std::u16string_view text) {
  return platform::ToUtf8(text);
}

// A registered path may not climb out of the folder it names.
bool ClimbsOut(std::u16string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) {
      end = path.size();
    }
    if (path.substr(start, end - start) == u"..") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

bool TemplateDatabases::Load(const std::vector<DatabaseConfig>& databases, const TemplateKey& key,
                             std::string& error) {
  for (const DatabaseConfig& entry : databases) {
    const std::string name = Utf8(GUIDToText(entry.id));
    if (entry.biometricType != WINBIO_TYPE_FINGERPRINT) {
      Log(LogLevel::kWarning, "database " + name + " is not for fingerprints; skipped");
      continue;
    }
    std::u16string path = entry.filePath;
    if (path.empty()) {
      if (!entry.autoName) {
        Log(LogLevel::kWarning, "database " + name + " has no FilePath and no AutoName; skipped");
        continue;
      }
      path = AutoDatabasePath(entry.id);
      if (!WriteDatabaseFilePath(entry.id, path)) {
        Log(LogLevel::kWarning, "database " + name + ": the chosen file name cannot be registered");
      }
    }
    if (ClimbsOut(path)) {
      Log(LogLevel::kWarning, "database " + name + ": FilePath contains '..'; refused");
      continue;
    }
    const std::string native = Utf8(platform::NativePath(path));
    if (entry.autoCreate) {
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(native).parent_path(), ignored);
    }
    std::string problem;
    bool keyRefused = false;
    auto store = TemplateStore::Open(native, entry.autoCreate, key, entry.id, problem, &keyRefused);
    if (!store && keyRefused) {
      error = "database " + name + " (" + native + "): " + problem;
      return false;
    }
    if (!store) {
      Log(LogLevel::kWarning, "database " + name + " (" + native + "): " + problem + "; skipped");
      continue;
    }
    auto database = std::make_unique<Database>();
    database->config = entry;
    database->filePath = path;
    database->store = std::move(store);
    databases_.push_back(std::move(database));
  }
  return true;
}

Database* TemplateDatabases::Find(const WINBIO_GUID& id) const {
  for (const auto& database : databases_) {
    if (database->config.id == id) {
      return database.get();
    }
  }
  return nullptr;
}

}  // namespace wyn::service
