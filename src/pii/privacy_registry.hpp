#pragma once
// The registry as the transcript exports see it: loading, the mention sweep and the
// normalisation behind `exports::PrivacyRegistry`.
#include "export/privacy.hpp"

namespace tolvanmere::pii {

class RegistryPrivacy final : public exports::PrivacyRegistry {
 public:
  Result<std::optional<exports::PrivacyInputs>> load(db::Connection& conn,
                                                     std::string_view job_id) const override;
  std::unique_ptr<exports::MentionSweep> sweep(
      std::span<const exports::PiiEntity> entities) const override;
  std::string normalize(std::string_view text) const override;
};

}  // namespace tolvanmere::pii
