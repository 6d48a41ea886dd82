/*
 * Reads processor, memory and power figures from the proc and sys trees under a root folder and
 * turns them into a processing profile with thread counts. probe_hardware gathers the facts: for
 * the real root the machine's processors come from a cached reading and are narrowed to this
 * process's scope at each call, while another root is read afresh without a scope. Memory starts
 * from meminfo, is then cut to the cgroup limit and last, for the real root, takes the environment
 * override. Figures that cannot be read stay none or 0 and pass through to recommend_profile,
 * which does no reading of its own and has a branch for them.
 */
#include "models/hardware.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "util/env_flag.hpp"
#include "util/log.hpp"
#include "util/memory_limit.hpp"
#include "util/processors.hpp"
#include "util/text.hpp"

namespace tolvanmere::models {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::models";
constexpr std::uint64_t kMiB = 1024 * 1024;

// None means the file could not be opened or read; an empty file gives an empty text. The stream
// is copied to its end instead of sized first, because files under /proc report a size of 0.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

// The files under /proc and /sys end their values with a line break; spaces and tabs pad them.
std::string trim(std::string_view text) {
  return std::string(util::trim_ascii(text, " \t\r\n"));
}

// Digits only, so a sign, a unit or an empty text gives none. The cap of 19 digits rules out
// overflow: the largest 19-digit number is just under 10^19, and 64 bits hold about 1.8 * 10^19.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::string digits = trim(text);
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<std::uint64_t> read_unsigned(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return parse_unsigned(*text);
}

// A CPU list as the kernel writes it: "0-3,8,10-11". None when it does not parse.
std::optional<std::set<unsigned>> parse_cpu_list(std::string_view text) {
  std::set<unsigned> cpus;
  std::string list = trim(text);
  // An empty list is a valid answer of no CPUs, distinct from none, so callers have to test for
  // both.
  if (list.empty()) return cpus;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    auto dash = item.find('-');
    // For "0-3" the dash is at 1, which gives first 0 and last 3. For "8" there is no dash, substr
    // takes the whole item, and last is a copy of first.
    auto first = parse_unsigned(item.substr(0, dash));
    auto last = dash == std::string::npos ? first : parse_unsigned(item.substr(dash + 1));
    // One bad item rejects the whole list, as "3-1" does. The bound of 65535 keeps the loop below
    // short and the cast to unsigned exact.
    if (!first || !last || *last < *first || *last > 65535) return std::nullopt;
    for (auto cpu = *first; cpu <= *last; ++cpu) cpus.insert(static_cast<unsigned>(cpu));
  }
  return cpus;
}

// A count of 0 means unknown, and then first_brand is none as well.
struct ProcessorList {
  unsigned count = 0;
  std::optional<std::string> first_brand;
};

// Logical processors from /proc/cpuinfo: one "processor" line each; the brand is the first
// "model name" (x86) or "Model"/"Hardware" line (other architectures).
ProcessorList read_processor_list(const fs::path& root) {
  ProcessorList list;
  auto text = read_text(root / "proc/cpuinfo");
  if (text) {
    std::stringstream lines(*text);
    std::string line;
    std::optional<std::string> other_brand;
    while (std::getline(lines, line)) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      // The keys are padded with tabs before the colon, so they match only once trimmed.
      std::string key = trim(std::string_view(line).substr(0, colon));
      std::string value = trim(std::string_view(line).substr(colon + 1));
      if (key == "processor") {
        ++list.count;
      } else if (key == "model name" && !list.first_brand && !value.empty()) {
        list.first_brand = value;
      } else if ((key == "Model" || key == "Hardware") && !other_brand && !value.empty()) {
        other_brand = value;
      }
    }
    // The other names count only after the whole file has been read, so a "Hardware" line that
    // stands before "model name" does not win over it.
    if (!list.first_brand) list.first_brand = other_brand;
  }
  // Without any "processor" line the size of the kernel's online list stands in: "0-3" gives 4.
  if (list.count == 0) {
    if (auto online = read_text(root / "sys/devices/system/cpu/online")) {
      if (auto cpus = parse_cpu_list(*online)) list.count = static_cast<unsigned>(cpus->size());
    }
  }
  if (list.count == 0) list.first_brand.reset();
  return list;
}

// A core_id is unique only within its package, so core 0 of two sockets must stay two cores. The
// ordering lets the key go into a std::set, which folds the hardware threads of one core into one
// entry.
struct CoreKey {
  std::uint64_t package;
  std::uint64_t core;
  auto operator<=>(const CoreKey&) const = default;
};

// One logical CPU; two of them with an equal core are threads of the same physical core. The
// capacity is none where the kernel gives no cpu_capacity file.
struct LogicalCpu {
  unsigned index;
  CoreKey core;
  std::optional<std::uint64_t> capacity;
};

// Every cpuN folder with a readable topology.
std::vector<LogicalCpu> read_topology(const fs::path& root) {
  std::vector<LogicalCpu> cpus;
  const fs::path base = root / "sys/devices/system/cpu";
  std::error_code ec;
  // A missing folder makes the iterator equal to end, and a failure on the way ends the loop with
  // the CPUs found so far. Folder order is unspecified, so the result is unsorted and its users
  // must not rely on positions.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Drops short names such as "cpu" before substr; siblings such as "cpufreq" get past this line
    // and fail as a number on the next.
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0) continue;
    auto index = parse_unsigned(std::string_view(name).substr(3));
    if (!index) continue;
    auto core = read_unsigned(it->path() / "topology/core_id");
    if (!core) continue;
    // A missing package id counts as package 0, so a single-socket machine still gets its cores
    // counted; a missing core_id, above, leaves the CPU out.
    auto package = read_unsigned(it->path() / "topology/physical_package_id").value_or(0);
    cpus.push_back({static_cast<unsigned>(*index),
                    {package, *core},
                    read_unsigned(it->path() / "cpu_capacity")});
  }
  return cpus;
}

// Cores of the fastest class: on a hybrid Intel processor the cores of the "cpu_core" PMU; where
// the kernel gives each CPU a capacity, the cores of the highest capacity; otherwise every core.
std::optional<unsigned> count_perf_cores(const fs::path& root,
                                         const std::vector<LogicalCpu>& cpus) {
  // The caller passes the CPUs already narrowed to the process's mask, so "fastest" means the
  // fastest of those. The result counts cores, not threads: eight listed CPUs on four cores give
  // 4.
  if (cpus.empty()) return std::nullopt;
  std::set<CoreKey> cores;
  if (auto text = read_text(root / "sys/devices/cpu_core/cpus")) {
    if (auto listed = parse_cpu_list(*text); listed && !listed->empty()) {
      for (const LogicalCpu& cpu : cpus) {
        if (listed->contains(cpu.index)) cores.insert(cpu.core);
      }
      // When none of the listed CPUs is among `cpus`, as for a process pinned to the other cores,
      // the capacity rule below decides instead of a count of 0.
      if (!cores.empty()) return static_cast<unsigned>(cores.size());
    }
  }
  std::optional<std::uint64_t> top;
  for (const LogicalCpu& cpu : cpus) {
    if (cpu.capacity) top = std::max(top.value_or(0), *cpu.capacity);
  }
  for (const LogicalCpu& cpu : cpus) {
    // With capacities 446, 446, 1024 and 1024 on four cores, top is 1024 and two cores count. Once
    // there is a top, a CPU without a capacity compares unequal and is left out; with no top at
    // all, each CPU's core goes in.
    if (!top || cpu.capacity == top) cores.insert(cpu.core);
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<unsigned>(cores.size());
}

struct PowerFacts {
  std::optional<bool> on_ac_power;
  std::optional<bool> is_laptop;
};

// /sys/class/power_supply: supplies of scope "Device" (a mouse, a headset) are not the
// system's. A system battery makes a laptop; an adapter's "online" tells mains from battery.
// With no system battery the machine runs on mains.
PowerFacts read_power(const fs::path& root) {
  PowerFacts facts;
  const fs::path base = root / "sys/class/power_supply";
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  // A folder that cannot be opened leaves both facts none, which differs from an empty folder:
  // that one means no battery and mains power.
  if (ec) return facts;
  bool battery = false;
  std::optional<bool> adapter_online;
  std::optional<bool> battery_charging;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    const std::string type = trim(read_text(dir / "type").value_or(""));
    if (trim(read_text(dir / "scope").value_or("")) == "Device") continue;
    if (type == "Battery") {
      battery = true;
      const std::string status = trim(read_text(dir / "status").value_or(""));
      if (status == "Discharging") {
        // A discharging battery overrides the others in whatever order the folder lists them: this
        // line overwrites, while the charging branch fills the value only when it is still unset.
        battery_charging = false;
      } else if (status == "Charging" || status == "Full" || status == "Not charging") {
        if (!battery_charging.has_value()) battery_charging = true;
      }
    } else if (!type.empty()) {
      if (auto online = read_unsigned(dir / "online")) {
        // Several adapters combine with "or": one at 0 and one at 1 give true. Without a readable
        // "online" the value stays none and the battery status decides below.
        adapter_online = adapter_online.value_or(false) || *online == 1;
      }
    }
  }
  // After a listing that broke off the battery may simply not have been seen yet, so neither fact
  // is filled from it.
  if (ec) return facts;
  facts.is_laptop = battery;
  if (adapter_online) {
    facts.on_ac_power = adapter_online;
  } else if (!battery) {
    facts.on_ac_power = true;
  } else {
    // Still none when no battery gave one of the known states.
    facts.on_ac_power = battery_charging;
  }
  return facts;
}

// Whole MiB, with 0 for unknown. avail_raw_mib is the plain reading and goes only to the log;
// avail_mib is the figure handed on to HardwareInfo.
struct MemoryFacts {
  std::uint64_t total_mib = 0;
  std::uint64_t avail_mib = 0;
  std::uint64_t avail_raw_mib = 0;
};

MemoryFacts read_memory(const fs::path& root) {
  MemoryFacts facts;
  auto text = read_text(root / "proc/meminfo");
  if (!text) return facts;
  std::optional<std::uint64_t> total_kib, available_kib, free_kib;
  std::stringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    std::string value = trim(std::string_view(line).substr(colon + 1));
    // Turns "16384 kB" into "16384", since parse_unsigned refuses anything but digits.
    if (value.size() > 3 && value.ends_with(" kB")) value.resize(value.size() - 3);
    auto number = parse_unsigned(value);
    if (key == "MemTotal") total_kib = number;
    if (key == "MemAvailable") available_kib = number;
    if (key == "MemFree") free_kib = number;
  }
  if (!total_kib) return facts;
  const std::uint64_t total = *total_kib * 1024;
  // MemFree stands in where MemAvailable is absent. The cap at total keeps the subtraction below
  // from wrapping around.
  const std::uint64_t avail = std::min(total, available_kib.value_or(free_kib.value_or(0)) * 1024);
  facts.total_mib = total / kMiB;
  facts.avail_raw_mib = avail / kMiB;
  if (facts.avail_raw_mib > 0) {
    facts.avail_mib = facts.avail_raw_mib;
  } else {
    // Reached when less than one whole MiB is available. With a total of 1024 MiB and 512 KiB
    // available, used is 1023.5 cut to 1023, so the result is 1 MiB and not 0; with nothing
    // available used is 1024 and the result is 0.
    const std::uint64_t used_mib = (total - avail) / kMiB;
    facts.avail_mib = facts.total_mib > used_mib ? facts.total_mib - used_mib : 0;
  }
  return facts;
}

// A cgroup's limit is the memory this process has, however much the machine holds: the total is
// the limit, and what is available is what the limit still allows.
void apply_cgroup_limit(MemoryFacts& facts, const std::optional<util::MemoryLimit>& limit) {
  if (!limit) return;
  const std::uint64_t limit_mib = limit->limit_bytes / kMiB;
  const std::uint64_t headroom_mib = limit->headroom_bytes / kMiB;
  // A limit above the machine's total changes nothing here; a total of 0 is unknown and takes the
  // limit.
  if (facts.total_mib == 0 || limit_mib < facts.total_mib) facts.total_mib = limit_mib;
  // A 0 in avail_mib is read as unknown and replaced by the headroom. With 9000 MiB available, a
  // limit of 4096 and a headroom of 3000, the total becomes 4096 and the available figure 3000.
  facts.avail_mib = std::min(facts.avail_mib == 0 ? headroom_mib : facts.avail_mib, headroom_mib);
  facts.avail_mib = std::min(facts.avail_mib, facts.total_mib);
  facts.avail_raw_mib = std::min(facts.avail_raw_mib, facts.avail_mib);
}

// The machine's memory as a whole number of MiB in TOLVANMERE_TOTAL_MEMORY_MIB, in place of the
// system's figure: tests of another machine's profile set it.
void apply_memory_override(MemoryFacts& facts) {
  const auto total = util::env_unsigned("TOLVANMERE_TOTAL_MEMORY_MIB");
  if (!total) return;
  facts.total_mib = *total;
  // The override can raise the total but never the available figure. With 20000 MiB available, an
  // override of 8192 sets both to 8192, while one of 64000 leaves 20000 available.
  facts.avail_mib = std::min(facts.avail_mib, facts.total_mib);
  facts.avail_raw_mib = std::min(facts.avail_raw_mib, facts.total_mib);
}

std::string debug_form(const std::optional<bool>& value) {
  return value ? std::string(*value ? "Some(true)" : "Some(false)") : "None";
}

// The part of the reading that is kept for the whole process. No mask or quota is applied to it,
// since those are taken anew for each probe.
struct MachineProcessors {
  ProcessorList list;
  std::vector<LogicalCpu> cpus;
  std::optional<bool> is_laptop;
};

// What the machine has does not change while the program runs; what this process may use can.
const MachineProcessors& machine_processors() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // files are read and the line logged a single time. The reference stays valid until the program
  // ends.
  static const MachineProcessors machine = [] {
    MachineProcessors facts{read_processor_list("/"), read_topology("/"),
                            read_power("/").is_laptop};
    log::info(kLogTarget, "CPU topology probe",
              {{"n_cpus", std::to_string(facts.list.count)},
               {"n_topology_cpus", std::to_string(facts.cpus.size())},
               {"is_laptop", debug_form(facts.is_laptop)}});
    return facts;
  }();
  return machine;
}

// The processors of `cpus` in `allowed` (every one without a mask).
std::vector<LogicalCpu> within(const std::vector<LogicalCpu>& cpus,
                               const std::optional<std::set<unsigned>>& allowed) {
  if (!allowed) return cpus;
  std::vector<LogicalCpu> kept;
  for (const LogicalCpu& cpu : cpus) {
    if (allowed->contains(cpu.index)) kept.push_back(cpu);
  }
  return kept;
}

CpuTopology topology_of(const fs::path& root, const ProcessorList& list,
                        const std::vector<LogicalCpu>& machine_cpus, std::optional<bool> is_laptop,
                        const ProcessorScope& scope) {
  // Narrows the machine's CPUs by the mask first and then caps the counts by the quota. The quota
  // limits CPU time and names no processors, so it can lower a count but not choose cores.
  CpuTopology facts;
  const std::vector<LogicalCpu> cpus = within(machine_cpus, scope.allowed);
  facts.n_cpus = list.count;
  if (scope.allowed) {
    // Where no CPU in the mask has a topology, the size of the mask is the best count. It may
    // exceed the machine's, hence the minimum: a mask of 128 on a machine with 8 gives 8. If the
    // machine's count is 0, the mask alone counts.
    const unsigned masked = cpus.empty() ? static_cast<unsigned>(scope.allowed->size())
                                         : static_cast<unsigned>(cpus.size());
    facts.n_cpus = list.count ? std::min(list.count, masked) : masked;
  }
  facts.cpu_brand = list.first_brand;
  if (!cpus.empty()) {
    std::set<CoreKey> cores;
    for (const LogicalCpu& cpu : cpus) cores.insert(cpu.core);
    facts.n_physical_cpus = static_cast<unsigned>(cores.size());
  }
  facts.n_perf_cores = count_perf_cores(root, cpus);
  if (scope.limit) {
    // A quota of 0 is raised to 1, because a count of 0 stands for unknown. With 8 logical and 4
    // physical processors a quota of 2 makes both 2; counts that are unknown stay so.
    const unsigned limit = std::max(*scope.limit, 1u);
    if (facts.n_cpus) facts.n_cpus = std::min(facts.n_cpus, limit);
    if (facts.n_physical_cpus) facts.n_physical_cpus = std::min(*facts.n_physical_cpus, limit);
    if (facts.n_perf_cores) facts.n_perf_cores = std::min(*facts.n_perf_cores, limit);
  }
  facts.is_laptop = is_laptop;
  return facts;
}

}  // namespace

// performance_mode_from_text reads these same texts back, so the two must change together. Without
// a default label the compiler can warn about a new mode left out; a value outside the enum gives
// "auto".
std::string_view performance_mode_text(PerformanceMode mode) {
  switch (mode) {
    case PerformanceMode::MaxSpeed:
      return "maxspeed";
    case PerformanceMode::MaxResponsiveness:
      return "maxresponsiveness";
    case PerformanceMode::Auto:
      break;
  }
  return "auto";
}

std::optional<PerformanceMode> performance_mode_from_text(std::string_view text) {
  if (text == "auto") return PerformanceMode::Auto;
  if (text == "maxspeed") return PerformanceMode::MaxSpeed;
  if (text == "maxresponsiveness") return PerformanceMode::MaxResponsiveness;
  return std::nullopt;
}

// The header hands this function to the JSON record of RecommendedProfile for the profile field,
// so a changed name can reach whoever reads that JSON.
std::string_view processing_profile_name(ProcessingProfile profile) {
  switch (profile) {
    case ProcessingProfile::LaptopCooled:
      return "LaptopCooled";
    case ProcessingProfile::LaptopFanless:
      return "LaptopFanless";
    case ProcessingProfile::LowMemory:
      return "LowMemory";
    case ProcessingProfile::Workstation:
      break;
  }
  return "Workstation";
}

CpuTopology probe_cpu_topology(const fs::path& root, const ProcessorScope& scope) {
  return topology_of(root, read_processor_list(root), read_topology(root),
                     read_power(root).is_laptop, scope);
}

ProcessorScope process_scope() {
  return {util::allowed_cpus(), util::cgroup_cpu_limit()};
}

HardwareInfo probe_hardware(const fs::path& root) {
  // The comparison is by spelling, not by the folder meant: "/." is taken as another tree and goes
  // without the cache, the scope and the override.
  const bool system_root = root == fs::path("/");
  CpuTopology topology;
  if (system_root) {
    const MachineProcessors& machine = machine_processors();
    topology = topology_of(root, machine.list, machine.cpus, machine.is_laptop, process_scope());
  } else {
    // No scope is passed, so the counts from another tree do not depend on the mask or quota of
    // the process that reads it.
    topology = probe_cpu_topology(root);
  }

  HardwareInfo info;
  info.n_cpus = topology.n_cpus;
  info.n_physical_cpus = topology.n_physical_cpus;
  info.n_perf_cores = topology.n_perf_cores;
  info.cpu_brand = topology.cpu_brand;
  info.fanless = topology.fanless;
  info.is_laptop = topology.is_laptop;

  MemoryFacts memory = read_memory(root);
  apply_cgroup_limit(memory, util::cgroup_memory_limit(root));
  // Comes after the cgroup limit so that the override has the last word on the total.
  if (system_root) apply_memory_override(memory);
  info.total_mem_mib = memory.total_mib;
  info.avail_mem_mib = memory.avail_mib;
  // Read at each call, unlike is_laptop in the cached facts, because a charger can be plugged in
  // or pulled while the program runs.
  info.on_ac_power = read_power(root).on_ac_power;
  log::debug(kLogTarget, "hardware memory probe",
             {{"total_mem_mib", std::to_string(memory.total_mib)},
              {"avail_mem_mib", std::to_string(memory.avail_mib)},
              {"avail_raw_mib", std::to_string(memory.avail_raw_mib)}});
  return info;
}

unsigned fast_core_count(const HardwareInfo& info) {
  unsigned cores = info.n_cpus;
  // A fast-core count of 0 is treated like an absent one. The final maximum covers a probe that
  // found nothing: n_cpus 0 gives 1.
  if (info.n_perf_cores && *info.n_perf_cores != 0) {
    cores = *info.n_perf_cores;
  } else if (info.n_physical_cpus) {
    cores = *info.n_physical_cpus;
  }
  return std::max(cores, 1u);
}

unsigned model_thread_count(const HardwareInfo& info) {
  return std::min(fast_core_count(info), 16u);
}

RecommendedProfile recommend_profile(PerformanceMode mode, const HardwareInfo& info) {
  ProcessingProfile profile;
  // Memory comes before the user's mode, so even MaxSpeed gets LowMemory on a machine with 4096
  // MiB. A total of 0, when meminfo could not be read, lands here too.
  if (info.total_mem_mib < 8192) {
    profile = ProcessingProfile::LowMemory;
  } else if (mode == PerformanceMode::MaxSpeed) {
    profile = ProcessingProfile::Workstation;
  } else if (mode == PerformanceMode::MaxResponsiveness) {
    profile = ProcessingProfile::LaptopFanless;
  } else if (info.on_ac_power == false || info.fanless == true) {
    profile = ProcessingProfile::LaptopFanless;
  } else if (info.is_laptop == true || info.n_cpus < 8) {
    profile = ProcessingProfile::LaptopCooled;
  } else {
    profile = ProcessingProfile::Workstation;
  }

  // With t = 8 the parallel profiles get 8 and 2 threads, LaptopFanless 7 and 7, and LowMemory 4
  // and 4. The guards below keep each count at 1 or more: for t = 2, t / 3 is 0 and becomes 1.
  const unsigned t = model_thread_count(info);

  RecommendedProfile out;
  out.profile = profile;
  switch (profile) {
    case ProcessingProfile::Workstation:
    case ProcessingProfile::LaptopCooled:
      out.parallel = true;
      out.whisper_threads = t;
      out.diarize_threads = std::max(t / 3, 1u);
      break;
    case ProcessingProfile::LaptopFanless:
      out.parallel = false;
      out.whisper_threads = t == 1 ? 1 : t - 1;
      // The two stages do not run side by side here, so both can have the same number of threads.
      out.diarize_threads = *out.whisper_threads;
      break;
    case ProcessingProfile::LowMemory:
      out.parallel = false;
      out.whisper_threads = std::max(t / 2, 1u);
      out.diarize_threads = *out.whisper_threads;
      break;
  }
  return out;
}

}  // namespace tolvanmere::models
