#pragma once
// The stored vectors of segments: the scan that finds segments whose vector is missing or stale,
// the write of one segment's vector with its bookkeeping row, and a job's indexed mark. Each runs
// on a connection whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

struct EmbeddingScanRow {
  std::int64_t segment_id = 0;
  std::string job_id;
  std::string text;
  std::optional<std::vector<std::uint8_t>> text_hash;
  std::optional<std::string> model_version;
};

// Every segment (of the job when given) in id order with its bookkeeping row's hash and model
// version. Texts: "prepare dirty scan: ", "collect dirty scan: ".
Result<std::vector<EmbeddingScanRow>> scan_embedding_rows(Connection& conn,
                                                          std::optional<std::string_view> job_id);

// In one transaction: the segment's vector replaced and its bookkeeping row written; false,
// writing nothing, for a segment deleted since it was read. Texts: "begin upsert tx: ", "upsert
// meta: ", "delete prior vec row: ", "insert vec row: ", "commit upsert: ".
Result<bool> store_segment_embedding(Connection& conn, std::int64_t segment_id,
                                     std::span<const float> vector,
                                     std::span<const std::uint8_t> text_hash,
                                     std::string_view model_version, std::int64_t encoded_at);

// "mark job indexed: {cause}".
Status mark_job_indexed(Connection& conn, std::string_view job_id, std::int64_t at_ms);

}  // namespace tolvanmere::db
