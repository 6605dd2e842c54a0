// The template databases the registry lists, opened once at start. A database whose file cannot
// be opened (or created, when AutoCreate says so), whose path climbs out of its folder or whose
// factor is not fingerprints is skipped with a warning; an AutoName database without a file name
// gets one, written back to the registry. Every database seals its templates with the service's
// template key.
#pragma once

#include <memory>
#include <vector>

#include "database_config.h"
#include "template_key.h"
#include "template_store.h"

namespace wyn::service {

struct Database {
  DatabaseConfig config;
  std::u16string filePath;  // as listed (Windows-style)
  std::unique_ptr<TemplateStore> store;
};

class TemplateDatabases {
 public:
  void Load(const std::vector<DatabaseConfig>& databases, const TemplateKey& key);

  Database* Find(const WINBIO_GUID& id) const;
  const std::vector<std::unique_ptr<Database>>& All() const noexcept { return databases_; }
  std::size_t Count() const noexcept { return databases_.size(); }

 private:
  std::vector<std::unique_ptr<Database>> databases_;
};

}  // namespace wyn::service
