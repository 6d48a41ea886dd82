#pragma once
// The diagnostics archive for problem reports: a short system report and every log file, in one
// ZIP file the user chose.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"

#include "db/sqlite.hpp"
#include "export/privacy.hpp"
#include "util/result.hpp"

namespace tolvanmere::diagnostics {

// What the report tells about the machine; a value that cannot be read stays empty or 0.
struct SystemInfo {
  std::string os_name;
  std::string os_version;
  std::string kernel;
  unsigned cpus = 0;
  std::uint64_t total_memory = 0;  // bytes
};

// From /etc/os-release, uname, the online processor count and /proc/meminfo.
SystemInfo read_system_info();

// RFC 3339 in UTC: fractional seconds left out when zero, else 3, 6 or 9 digits; "+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// The twelve lines of "system_info.txt", each ended by a line feed, and a thirteenth when the logs
// were coded for `coded_entities` entities.
std::string system_report(const SystemInfo& info, std::chrono::system_clock::time_point now,
                          std::size_t coded_entities = 0);

// The coded entities of every registry in the library, for coding the logs the archive holds.
// Runs on a connection whose mutex the caller holds.
Result<std::vector<exports::PiiEntity>> library_coded_entities(
    db::Connection& conn, const exports::PrivacyRegistry& registry);

// Writes the archive to `dest` (replacing a file there) and replies with its size in bytes. With
// a coder, every log line is copied coded. Blocks for as long as the logs take to copy: callers
// run it on the blocking pool.
Result<nlohmann::json> export_diagnostics(const std::string& dest,
                                          const exports::TextCoder* coder = nullptr);

// The archive of a command: the library's coded personal data (through `registry`, when there is
// one) is written as its codes in every log; the archive is written on the blocking pool. The
// reply is the archive's size.
asio::awaitable<Result<nlohmann::ordered_json>> export_diagnostics_archive(
    std::shared_ptr<db::DbState> db, std::shared_ptr<exports::PrivacyRegistry> registry,
    std::string dest);

}  // namespace tolvanmere::diagnostics
