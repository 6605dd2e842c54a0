// The template databases the registry lists, opened once at start. A database whose file cannot
// be opened (or created, when AutoCreate says so), whose path climbs out of its folder or whose
// factor is not fingerprints is skipped with a warning; an AutoName database without a file name
// gets one, written back to the registry. Every database seals its templates with the service's
// template key.
#pragma once

#include <memory>
#include <vector>

#include "service_state.h"
#include "template_key.h"

namespace wyn::service {

class TemplateDatabases {
 public:
  void Load(const ServiceConfig& config, const TemplateKey& key);

  Database* Find(const WINBIO_GUID& id) const;
  const std::vector<std::unique_ptr<Database>>& All() const noexcept { return databases_; }
  std::size_t Count() const noexcept { return databases_.size(); }

 private:
  std::vector<std::unique_ptr<Database>> databases_;
};

}  // namespace wyn::service
