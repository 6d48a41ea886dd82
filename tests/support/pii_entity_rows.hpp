#pragma once
// A registry entity as its table keeps it, made by hand: its surfaces become manual variants.
#include <optional>
#include <string>
#include <vector>

#include "db/pii_rows.hpp"
#include "pii/registry.hpp"

namespace tolvanmere::testing {

inline db::PiiEntityRow pii_entity_row(std::string id, std::string code, std::string category,
                                       std::string status,
                                       const std::vector<std::string>& surfaces) {
  std::vector<exports::Variant> variants;
  for (const std::string& surface : surfaces) {
    variants.push_back(*pii::make_variant(surface, pii::PiiSource::manual));
  }
  return {std::move(id),     std::move(code),
          std::nullopt,      std::move(category),
          surfaces.front(),  pii::write_variants_json(variants),
          std::move(status), false,
          "manual",          1,
          std::nullopt};
}

}  // namespace tolvanmere::testing
