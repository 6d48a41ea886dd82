#pragma once
// What the machine offers (processors, memory, power source) and the processing profile that
// follows from it and the user's performance mode.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_record.hpp"

namespace tolvanmere::models {

// The user's choice carried by a job request: codes 0, 1, 2; texts "auto", "maxspeed",
// "maxresponsiveness".
enum class PerformanceMode { Auto = 0, MaxSpeed = 1, MaxResponsiveness = 2 };

std::string_view performance_mode_text(PerformanceMode mode);
// Exact, case-sensitive match of one of the three texts; none for any other text.
std::optional<PerformanceMode> performance_mode_from_text(std::string_view text);

enum class ProcessingProfile { Workstation, LaptopCooled, LaptopFanless, LowMemory };

std::string_view processing_profile_name(ProcessingProfile profile);

// Processor facts, measured once per process.
struct CpuTopology {
  unsigned n_cpus = 0;
  std::optional<unsigned> n_physical_cpus;
  std::optional<unsigned> n_perf_cores;
  std::optional<std::string> cpu_brand;
  std::optional<bool> fanless;
  std::optional<bool> is_laptop;
};

struct HardwareInfo {
  unsigned n_cpus = 0;                      // logical processors
  std::optional<unsigned> n_physical_cpus;  // physical cores
  std::optional<unsigned> n_perf_cores;     // cores of the fastest class
  std::uint64_t total_mem_mib = 0;
  std::uint64_t avail_mem_mib = 0;
  std::optional<std::string> cpu_brand;
  std::string os = "linux";
  std::optional<bool> on_ac_power;  // none when the system cannot tell
  std::optional<bool> fanless;      // never measured; only true counts as fanless
  std::optional<bool> is_laptop;    // has a battery; none when the system cannot tell
};
TOLVANMERE_JSON_RECORD(HardwareInfo, n_cpus, n_physical_cpus, n_perf_cores, total_mem_mib,
                       avail_mem_mib, cpu_brand, os, on_ac_power, fanless, is_laptop)

struct RecommendedProfile {
  ProcessingProfile profile = ProcessingProfile::Workstation;
  bool parallel = true;                     // recognition and diarisation side by side
  std::optional<unsigned> whisper_threads;  // always filled by recommend_profile
  unsigned diarize_threads = 1;
  std::optional<std::string> model_override;  // reserved; always none
};
TOLVANMERE_JSON_RECORD(RecommendedProfile, (profile, processing_profile_name), parallel,
                       whisper_threads, diarize_threads, model_override)

// The processors a process may run on: its affinity mask and a cgroup quota in whole processors
// (none: no such bound).
struct ProcessorScope {
  std::optional<std::set<unsigned>> allowed;
  std::optional<unsigned> limit;
};

// This process's own scope.
ProcessorScope process_scope();

// Processor facts read from `root`/proc and `root`/sys (no caching), counting only the
// processors within `scope`.
CpuTopology probe_cpu_topology(const std::filesystem::path& root, const ProcessorScope& scope = {});

// Probes processors, memory and power source under `root` (tests pass a fake tree). With the
// default root the machine's processors are read once per process and counted within this
// process's scope (its affinity mask and CPU quota) at every call, as memory and power are.
// Memory is this process's: under a cgroup memory limit the total is the limit and what is
// available is what the limit still allows (util::cgroup_memory_limit), so that every decision
// made on these figures fits inside it. Never fails: unreadable figures are absent or 0.
HardwareInfo probe_hardware(const std::filesystem::path& root = "/");

// The cores of the fastest class when known, else the physical cores, else the logical
// processors; at least 1.
unsigned fast_core_count(const HardwareInfo& info);

// Threads for one model run on the processors: the fast cores, at most 16.
unsigned model_thread_count(const HardwareInfo& info);

// Pure: the profile table and the thread counts for `mode` on `info`.
RecommendedProfile recommend_profile(PerformanceMode mode, const HardwareInfo& info);

// JSON forms: absent values are null.

}  // namespace tolvanmere::models
