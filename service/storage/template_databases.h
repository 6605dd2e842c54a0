// The template databases the registry lists, opened once at start. A database whose file cannot
// be opened (or created, when AutoCreate says so), whose path climbs out of its folder or whose
// factor is not fingerprints is skipped with a warning; an AutoName database without a file name
// gets one, written back to the registry. Every database seals its templates with the service's
// template key; one sealed with another key, or stripped of its seals, stops the start.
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
  // False, with `error` naming the database, its file and the fix, when a database was refused
  // for its key or its seals: the service does not start rather than serve a pool whose
  // templates it could no longer open (or could be made to accept).
  bool Load(const std::vector<DatabaseConfig>& databases, const TemplateKey& key,
            std::string& error);

  Database* Find(const WINBIO_GUID& id) const;
  const std::vector<std::unique_ptr<Database>>& All() const noexcept { return databases_; }
  std::size_t Count() const noexcept { return databases_.size(); }

 private:
  std::vector<std::unique_ptr<Database>> databases_;
};

}  // namespace wyn::service
