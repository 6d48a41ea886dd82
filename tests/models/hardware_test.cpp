// The hardware probe on fake /proc and /sys trees, and the recommended profile table.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "models/hardware.hpp"
#include "support/narrowed_affinity.hpp"
#include "support/test_support.hpp"
#include "util/processors.hpp"

namespace tolvanmere::models {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds a fake root: files under proc/ and sys/ as the kernel would show them.
class FakeRoot {
 public:
  const fs::path& path() const { return dir_.path(); }

  // Missing parent directories are created first, so a case names just the leaf it needs.
  // Returning *this lets the helpers below build on this one and be chained.
  FakeRoot& file(const std::string& relative, const std::string& content) {
    fs::create_directories((dir_.path() / relative).parent_path());
    testing::write_file(dir_.path() / relative, content);
    return *this;
  }

  // `count` processors in /proc/cpuinfo with the brand on each.
  FakeRoot& cpuinfo(int count, const std::string& brand) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "processor\t: " + std::to_string(i) + "\nvendor_id\t: GenuineFake\n";
      // An empty brand leaves the "model name" line out altogether, which is how a case stands for
      // a processor whose brand is unknown and expects nullopt.
      if (!brand.empty()) text += "model name\t: " + brand + "\n";
      text += "\n";
    }
    return file("proc/cpuinfo", text);
  }

  // Writes the topology files of one logical processor. Two indexes with the same core and package
  // are threads of one physical core; the same core under another package is a different one.
  // Without a capacity the cpu_capacity file is absent, not empty.
  FakeRoot& cpu(int index, int core, int package = 0, std::optional<int> capacity = {}) {
    const std::string base = "sys/devices/system/cpu/cpu" + std::to_string(index) + "/";
    file(base + "topology/core_id", std::to_string(core) + "\n");
    file(base + "topology/physical_package_id", std::to_string(package) + "\n");
    if (capacity) file(base + "cpu_capacity", std::to_string(*capacity) + "\n");
    return *this;
  }

  // MemFree stays at 1000 kB, far from the available figure in the larger cases, so a probe that
  // read it in place of MemAvailable would fail them: 8388608 KiB available must give 8192 MiB,
  // while 1000 kB would give 0.
  FakeRoot& meminfo(std::uint64_t total_kib, std::uint64_t available_kib) {
    return file("proc/meminfo", "MemTotal:       " + std::to_string(total_kib) +
                                    " kB\nMemFree:          1000 kB\nMemAvailable:   " +
                                    std::to_string(available_kib) + " kB\n");
  }

  // Only the keys in `values` get a file beside `type`. Leaving out "scope" or "status" is
  // therefore a case of its own: a battery without a scope still counts as the machine's own and
  // makes it a laptop.
  FakeRoot& supply(const std::string& name, const std::string& type,
                   std::map<std::string, std::string> values = {}) {
    file("sys/class/power_supply/" + name + "/type", type + "\n");
    for (const auto& [key, value] : values) {
      file("sys/class/power_supply/" + name + "/" + key, value + "\n");
    }
    return *this;
  }

  // An existing but empty class directory says the machine has no supplies, which the probe takes
  // for a desktop on mains. A missing directory says nothing, and both answers stay nullopt.
  FakeRoot& power_supply_dir() {
    fs::create_directories(dir_.path() / "sys/class/power_supply");
    return *this;
  }

 private:
  TempDir dir_;
};

// Checks how logical processors, physical cores and the fast cores among them are told apart.
// Figures that can't be read must come back as nullopt, not be guessed from another one: four
// processors without topology files give n_cpus 4 and no physical count. With nothing readable
// n_cpus is 0, so the fake root must not fall back to the real machine.
TEST(HardwareProbeTest, ProcessorTopology) {
  struct Case {
    const char* what;
    std::function<void(FakeRoot&)> arrange;
    unsigned n_cpus;
    std::optional<unsigned> physical;
    std::optional<unsigned> perf;
    std::optional<std::string> brand;
  } cases[] = {
      {"hybrid with 8 performance cores (two threads each) and 16 efficiency cores",
       [](FakeRoot& r) {
         r.cpuinfo(32, "Fake Core i9-13900");
         // Processors 0 to 15 pair up on cores 0 to 7 through i / 2, for example 6 and 7 on core
         // 3.
         for (int i = 0; i < 16; ++i) r.cpu(i, i / 2);
         // Processors 16 to 31 get cores 8 to 23, one each, so no id collides with a performance
         // core. That makes 8 + 16 = 24 physical cores, of which 8 are fast.
         for (int i = 16; i < 32; ++i) r.cpu(i, i - 8);
         r.file("sys/devices/cpu_core/cpus", "0-15\n");
         r.file("sys/devices/cpu_atom/cpus", "16-31\n");
       },
       32, 24, 8, "Fake Core i9-13900"},
      {"big.LITTLE with capacities",
       [](FakeRoot& r) {
         r.cpuinfo(8, "");
         // There are no cpu_core or cpu_atom lists here, so the class comes from capacity alone:
         // the four processors at 1024 are the performance cores and the four at 446 are not.
         for (int i = 0; i < 4; ++i) r.cpu(i, i, 0, 446);
         for (int i = 4; i < 8; ++i) r.cpu(i, i, 0, 1024);
       },
       8, 8, 4, std::nullopt},
      {"one class, two sockets with the same core ids",
       [](FakeRoot& r) {
         r.cpuinfo(8, "Fake Xeon");
         for (int i = 0; i < 4; ++i) r.cpu(i, i, 0);
         // Core ids 0 to 3 repeat under package 1. Counting by core id alone would give 4 physical
         // cores; the pair of package and core gives 8. With a single class, all 8 count as
         // performance cores.
         for (int i = 4; i < 8; ++i) r.cpu(i, i - 4, 1);
       },
       8, 8, 8, "Fake Xeon"},
      {"no topology at all", [](FakeRoot& r) { r.cpuinfo(4, "Fake"); }, 4, std::nullopt,
       std::nullopt, "Fake"},
      {"no cpuinfo: count from the online list, no brand",
       [](FakeRoot& r) { r.file("sys/devices/system/cpu/online", "0-3,6-7\n"); }, 6, std::nullopt,
       std::nullopt, std::nullopt},
      {"nothing readable", [](FakeRoot&) {}, 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new root for each case keeps the files of one from showing up in the next.
    FakeRoot root;
    c.arrange(root);
    HardwareInfo info = probe_hardware(root.path());
    EXPECT_EQ(info.n_cpus, c.n_cpus) << c.what;
    EXPECT_EQ(info.n_physical_cpus, c.physical) << c.what;
    EXPECT_EQ(info.n_perf_cores, c.perf) << c.what;
    EXPECT_EQ(info.cpu_brand, c.brand) << c.what;
    EXPECT_EQ(info.fanless, std::nullopt) << c.what;
    EXPECT_EQ(info.os, "linux");
  }
}

// Checks the two answers drawn from the supplies, which can be known separately: a lone battery
// with status "Unknown" proves a laptop but leaves the power source open.
TEST(HardwareProbeTest, PowerSource) {
  struct Case {
    const char* what;
    std::function<void(FakeRoot&)> arrange;
    std::optional<bool> on_ac;
    std::optional<bool> laptop;
  } cases[] = {
      {"laptop on mains",
       [](FakeRoot& r) {
         r.supply("AC", "Mains", {{"online", "1"}});
         r.supply("BAT0", "Battery", {{"status", "Charging"}, {"scope", "System"}});
       },
       true, true},
      {"laptop on battery",
       [](FakeRoot& r) {
         r.supply("AC", "Mains", {{"online", "0"}});
         r.supply("BAT0", "Battery", {{"status", "Discharging"}});
       },
       false, true},
      {"USB-C charger online",
       [](FakeRoot& r) {
         r.supply("ucsi-source-psy-1", "USB", {{"online", "1"}});
         // The battery reports discharging although the charger is online. The online supply
         // decides, so the expected answer is still mains power; battery status counts only when
         // no external supply is listed.
         r.supply("BAT0", "Battery", {{"status", "Discharging"}});
       },
       true, true},
      {"battery only, status says discharging",
       [](FakeRoot& r) {
         r.supply("BAT1", "Battery", {{"status", "Discharging"}});
       },
       false, true},
      {"battery only, status unknown: cannot tell",
       [](FakeRoot& r) {
         r.supply("BAT1", "Battery", {{"status", "Unknown"}});
       },
       std::nullopt, true},
      {"desktop: no supplies at all", [](FakeRoot& r) { r.power_supply_dir(); }, true, false},
      {"desktop with a wireless mouse battery",
       [](FakeRoot& r) {
         // Scope "Device" marks the battery of a peripheral. It must be passed over for both
         // answers, or its "Discharging" would turn a desktop into a laptop on battery.
         r.supply("hidpp_battery_0", "Battery", {{"scope", "Device"}, {"status", "Discharging"}});
       },
       true, false},
      {"no power supply class: cannot tell", [](FakeRoot&) {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeRoot root;
    c.arrange(root);
    HardwareInfo info = probe_hardware(root.path());
    EXPECT_EQ(info.on_ac_power, c.on_ac) << c.what;
    EXPECT_EQ(info.is_laptop, c.laptop) << c.what;
  }
}

// The fake files give KiB in meminfo and bytes in the cgroup files, while the expected figures are
// whole MiB. Rounding down shows in 8389631 KiB, one short of 8193 MiB, which gives 8192. With 512
// KiB available, the used 8388096 KiB round down to 8191 MiB, and 8192 - 8191 leaves 1.
TEST(HardwareProbeTest, Memory) {
  struct Case {
    const char* what;
    std::function<void(FakeRoot&)> arrange;
    std::uint64_t total;
    std::uint64_t avail;
  } cases[] = {
      {"16 GiB with half available", [](FakeRoot& r) { r.meminfo(16777216, 8388608); }, 16384,
       8192},
      {"rounded down to whole MiB", [](FakeRoot& r) { r.meminfo(8389631, 1025); }, 8192, 1},
      // Under 1 MiB available: total minus the used MiB instead of 0.
      {"under one MiB available", [](FakeRoot& r) { r.meminfo(8388608, 512); }, 8192, 1},
      {"no meminfo", [](FakeRoot&) {}, 0, 0},
      {"MemTotal missing", [](FakeRoot& r) { r.file("proc/meminfo", "MemFree: 100 kB\n"); }, 0, 0},
      // A cgroup's limit is the process's memory: what is charged there, less the file pages
      // dropped first, is not available.
      {"a 1 GiB cgroup on a 16 GiB machine",
       [](FakeRoot& r) {
         r.meminfo(16777216, 12582912);
         r.file("proc/self/cgroup", "0::/user.slice/session.scope\n");
         r.file("sys/fs/cgroup/user.slice/session.scope/memory.max", "1073741824\n");
         // 300 MiB are charged, of which 100 MiB are inactive file pages. The used part is 200
         // MiB, so 1024 - 200 = 824 remain.
         r.file("sys/fs/cgroup/user.slice/session.scope/memory.current", "314572800\n");
         r.file("sys/fs/cgroup/user.slice/session.scope/memory.stat",
                "anon 209715200\ninactive_file 104857600\n");
       },
       1024, 824},
      {"a parent's limit and a high mark below the cgroup's own",
       [](FakeRoot& r) {
         r.meminfo(16777216, 12582912);
         r.file("proc/self/cgroup", "0::/user.slice/app.scope\n");
         r.file("sys/fs/cgroup/user.slice/memory.max", "2147483648\n");
         // The parent has 2048 - 1536 = 512 MiB left, while the child's high mark leaves 1024 -
         // 100 = 924. Total and available each take their smallest value along the path, so the
         // total of 1024 comes from the child and the 512 from its parent.
         r.file("sys/fs/cgroup/user.slice/memory.current", "1610612736\n");
         r.file("sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n");
         r.file("sys/fs/cgroup/user.slice/app.scope/memory.high", "1073741824\n");
         r.file("sys/fs/cgroup/user.slice/app.scope/memory.current", "104857600\n");
       },
       1024, 512},
      {"no limit anywhere along the path",
       [](FakeRoot& r) {
         r.meminfo(16777216, 8388608);
         r.file("proc/self/cgroup", "0::/user.slice\n");
         // The word "max" means no limit at this level, so the charge beside it is ignored and the
         // meminfo figures stand.
         r.file("sys/fs/cgroup/user.slice/memory.max", "max\n");
         r.file("sys/fs/cgroup/user.slice/memory.current", "104857600\n");
       },
       16384, 8192},
      {"charged past the limit",
       [](FakeRoot& r) {
         r.meminfo(16777216, 8388608);
         r.file("proc/self/cgroup", "0::/box\n");
         r.file("sys/fs/cgroup/box/memory.max", "1073741824\n");
         // The charge is above the limit. Available must stop at 0, since an unsigned subtraction
         // would wrap to a huge figure.
         r.file("sys/fs/cgroup/box/memory.current", "1288490188\n");
       },
       1024, 0},
      {"a version 1 memory controller",
       [](FakeRoot& r) {
         r.meminfo(16777216, 8388608);
         // The memory controller has its own line among others, and its path is the one to follow;
         // the "0::/" line must not send the probe to the unified hierarchy.
         r.file("proc/self/cgroup", "4:memory:/box\n3:cpu,cpuacct:/\n0::/\n");
         r.file("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
         r.file("sys/fs/cgroup/memory/box/memory.limit_in_bytes", "536870912\n");
         // Usage is 192 MiB, less 64 MiB from total_inactive_file, so 128 MiB are in use and 512 -
         // 128 = 384 remain.
         r.file("sys/fs/cgroup/memory/box/memory.usage_in_bytes", "201326592\n");
         r.file("sys/fs/cgroup/memory/box/memory.stat",
                "cache 67108864\ntotal_inactive_file 67108864\n");
       },
       512, 384},
      {"version 1 without a limit",
       [](FakeRoot& r) {
         r.meminfo(16777216, 8388608);
         r.file("proc/self/cgroup", "4:memory:/box\n");
         // Version 1 has no "max" word and shows a huge number instead. It is far above the
         // machine's 16 GiB, so the meminfo figures must win.
         r.file("sys/fs/cgroup/memory/box/memory.limit_in_bytes", "9223372036854771712\n");
         r.file("sys/fs/cgroup/memory/box/memory.usage_in_bytes", "201326592\n");
       },
       16384, 8192},
  };
  for (const auto& c : cases) {
    FakeRoot root;
    c.arrange(root);
    HardwareInfo info = probe_hardware(root.path());
    EXPECT_EQ(info.total_mem_mib, c.total) << c.what;
    EXPECT_EQ(info.avail_mem_mib, c.avail) << c.what;
  }
}

// Checks that a mask and a quota narrow all three counts. The mask is applied before cores are
// counted: threads 0 to 3 sit on cores 0 and 1, which gives 2. The quota then caps each count, so
// six cores under a quota of 3 give 3. When the mask holds no performance core, the allowed cores
// count as the fast ones, so the figure isn't 0.
TEST(HardwareProbeTest, CountsOnlyTheProcessorsOfTheScope) {
  struct Case {
    const char* what;
    ProcessorScope scope;
    unsigned n_cpus;
    std::optional<unsigned> physical;
    std::optional<unsigned> perf;
  } cases[] = {
      {"no bound", {}, 32, 24, 8},
      {"a mask of four performance threads (two cores)",
       {std::set<unsigned>{0, 1, 2, 3}, {}},
       4,
       2,
       2},
      {"a mask of efficiency cores only", {std::set<unsigned>{16, 17, 18}, {}}, 3, 3, 3},
      {"a quota of two processors", {{}, 2u}, 2, 2, 2},
      {"a mask and a tighter quota", {std::set<unsigned>{0, 2, 4, 6, 8, 10}, 3u}, 3, 3, 3},
  };
  // One tree serves all the cases, because they differ only in the scope passed to the probe. It
  // is the hybrid layout of the topology test, without the cpu_atom list.
  FakeRoot root;
  root.cpuinfo(32, "Fake Core i9-13900");
  for (int i = 0; i < 16; ++i) root.cpu(i, i / 2);
  for (int i = 16; i < 32; ++i) root.cpu(i, i - 8);
  root.file("sys/devices/cpu_core/cpus", "0-15\n");
  for (const auto& c : cases) {
    const CpuTopology topology = probe_cpu_topology(root.path(), c.scope);
    EXPECT_EQ(topology.n_cpus, c.n_cpus) << c.what;
    EXPECT_EQ(topology.n_physical_cpus, c.physical) << c.what;
    EXPECT_EQ(topology.n_perf_cores, c.perf) << c.what;
  }
}

// The real probe under a mask of four processors, as taskset or a container's cpuset sets it:
// every thread count chosen from it is four at most.
TEST(HardwareProbeTest, ThisProcessUnderAFourProcessorMask) {
  testing::NarrowedAffinity four(4);
  if (four.available() < 5) GTEST_SKIP() << "needs more than four processors";
  ASSERT_TRUE(four.narrowed());
  // Both readings must be taken before restore(), while the mask still holds.
  const HardwareInfo info = probe_hardware();
  const unsigned usable = util::usable_processors();
  four.restore();
  ASSERT_FALSE(four.narrowed());
  // A container may also set a processor quota, so the expected count is the smaller of the quota
  // and the mask. Without a quota, 4 leaves the mask as the only bound.
  const unsigned quota = util::cgroup_cpu_limit().value_or(4);
  EXPECT_EQ(usable, std::min(4u, quota));
  EXPECT_EQ(info.n_cpus, std::min(4u, quota));
  EXPECT_LE(fast_core_count(info), 4u);
  EXPECT_GE(fast_core_count(info), 1u);
  EXPECT_GT(probe_hardware().n_cpus, info.n_cpus) << "the mask is read at every probe";
}

// Runs on whatever machine executes the test, so it checks bounds and not exact values. Only the
// processor count and brand are compared between the two probes; available memory can change from
// one to the next.
TEST(HardwareProbeTest, ThisMachineGivesPlausibleFigures) {
  HardwareInfo first = probe_hardware();
  HardwareInfo again = probe_hardware();
  EXPECT_GE(first.n_cpus, 1u);
  EXPECT_GT(first.total_mem_mib, 0u);
  EXPECT_LE(first.avail_mem_mib, first.total_mem_mib);
  EXPECT_EQ(first.n_cpus, again.n_cpus);
  EXPECT_EQ(first.cpu_brand, again.cpu_brand);
}

// Builds a HardwareInfo without touching the file system. Fields not set here keep their defaults,
// so fanless and the brand are nullopt, and available memory is half of the total.
HardwareInfo machine(unsigned cpus, std::uint64_t mem_mib, std::optional<bool> ac,
                     std::optional<bool> laptop, std::optional<unsigned> physical = std::nullopt,
                     std::optional<unsigned> perf = std::nullopt) {
  HardwareInfo info;
  info.n_cpus = cpus;
  info.n_physical_cpus = physical;
  info.n_perf_cores = perf;
  info.total_mem_mib = mem_mib;
  info.avail_mem_mib = mem_mib / 2;
  info.on_ac_power = ac;
  info.is_laptop = laptop;
  return info;
}

// Checks the order of the decisions. Memory under 8192 MiB comes first and beats even MaxSpeed;
// then the mode; then, under Auto, known battery power or a fanless machine; last, 8 or more
// logical processors separate Workstation from LaptopCooled. That last step uses n_cpus and not
// the fast cores: 12 logical processors with 6 physical cores still give Workstation.
TEST(RecommendProfileTest, ProfileAndThreads) {
  using enum PerformanceMode;
  using enum ProcessingProfile;
  struct Case {
    const char* what;
    PerformanceMode mode;
    HardwareInfo info;
    ProcessingProfile profile;
    bool parallel;
    // Starts from the fast cores, capped at 16. The parallel profiles use them all, LaptopFanless
    // leaves one free (4 gives 3), and LowMemory takes half (6 gives 3). The result never drops
    // below 1: a single core on battery gives 1, not 0.
    unsigned whisper;
    // In the parallel profiles this is a third of the whisper threads, rounded down and at least
    // 1: 16 gives 5, 8 gives 2, 1 gives 1. It follows the capped count, so 64 cores give 5 and not
    // 21. When not parallel it equals the whisper count.
    unsigned diarize;
  } cases[] = {
      {"16 performance cores, 32 GiB, mains", Auto, machine(32, 32768, true, false, 24, 16),
       Workstation, true, 16, 5},
      {"4-core laptop on mains", Auto, machine(4, 16384, true, true, 4, 4), LaptopCooled, true, 4,
       1},
      {"same laptop on battery", Auto, machine(4, 16384, false, true, 4, 4), LaptopFanless, false,
       3, 3},
      {"6 cores with 6 GiB", Auto, machine(6, 6144, true, false, 6, 6), LowMemory, false, 3, 3},
      {"8191 MiB even with maxspeed", MaxSpeed, machine(16, 8191, true, false, 16, 16), LowMemory,
       false, 8, 8},
      {"8192 MiB with maxspeed", MaxSpeed, machine(16, 8192, false, true, 16, 16), Workstation,
       true, 16, 5},
      {"maxresponsiveness on a workstation", MaxResponsiveness,
       machine(16, 65536, true, false, 16, 16), LaptopFanless, false, 15, 15},
      {"exactly 8 logical processors, no battery", Auto, machine(8, 16384, true, false),
       Workstation, true, 8, 2},
      {"7 logical processors", Auto, machine(7, 16384, true, false), LaptopCooled, true, 7, 2},
      {"power unknown never picks fanless on its own", Auto,
       machine(8, 16384, std::nullopt, std::nullopt), Workstation, true, 8, 2},
      {"hybrid 8P+16E", Auto, machine(32, 32768, true, false, 24, 8), Workstation, true, 8, 2},
      {"64 cores cap at 16", Auto, machine(128, 262144, true, false, 64, 64), Workstation, true, 16,
       5},
      {"single core on battery", Auto, machine(1, 8192, false, true, 1, 1), LaptopFanless, false, 1,
       1},
      {"perf cores 0 fall back to physical", Auto, machine(12, 16384, true, false, 6, 0),
       Workstation, true, 6, 2},
      {"physical 0 gives one thread", Auto, machine(12, 16384, true, false, 0, std::nullopt),
       Workstation, true, 1, 1},
      {"nothing known but memory", Auto, machine(0, 4096, std::nullopt, std::nullopt), LowMemory,
       false, 1, 1},
  };
  for (const auto& c : cases) {
    RecommendedProfile got = recommend_profile(c.mode, c.info);
    EXPECT_EQ(got.profile, c.profile) << c.what;
    EXPECT_EQ(got.parallel, c.parallel) << c.what;
    EXPECT_EQ(got.whisper_threads, c.whisper) << c.what;
    EXPECT_EQ(got.diarize_threads, c.diarize) << c.what;
    EXPECT_EQ(got.model_override, std::nullopt) << c.what;
  }
  // Same machine on mains as a Workstation case, with 16 fast cores, so the flag set below is the
  // only reason for the fanless profile.
  HardwareInfo fanless = machine(16, 32768, true, false, 16, 16);
  fanless.fanless = true;
  EXPECT_EQ(recommend_profile(Auto, fanless).profile, LaptopFanless);
}

// Checks the fallback from performance cores to physical cores to logical processors. The two
// zeros differ: 0 performance cores counts as unknown and moves on to the physical count, while 0
// physical cores ends the search and gives 1, even with 12 logical processors.
TEST(RecommendProfileTest, FastCoresAndModelThreads) {
  struct Case {
    const char* what;
    HardwareInfo info;
    unsigned fast;
    unsigned model;
  } cases[] = {
      {"performance cores first", machine(32, 32768, true, false, 24, 8), 8, 8},
      {"perf cores 0 fall back to physical", machine(12, 16384, true, false, 6, 0), 6, 6},
      {"no perf figure falls back to physical", machine(12, 16384, true, false, 6), 6, 6},
      {"logical processors when nothing else is known", machine(7, 16384, true, false), 7, 7},
      {"physical 0 gives one", machine(12, 16384, true, false, 0, std::nullopt), 1, 1},
      {"nothing known gives one", machine(0, 4096, std::nullopt, std::nullopt), 1, 1},
      {"many cores: only the model threads stop at 16", machine(128, 262144, true, false, 64, 64),
       64, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fast_core_count(c.info), c.fast) << c.what;
    // The cap of 16 belongs to this function alone; fast_core_count returns 64 for the last case.
    EXPECT_EQ(model_thread_count(c.info), c.model) << c.what;
  }
}

TEST(RecommendProfileTest, ModeTextsAndJsonShapes) {
  struct Case {
    PerformanceMode mode;
    int code;
    const char* text;
  } cases[] = {{PerformanceMode::Auto, 0, "auto"},
               {PerformanceMode::MaxSpeed, 1, "maxspeed"},
               {PerformanceMode::MaxResponsiveness, 2, "maxresponsiveness"}};
  for (const auto& c : cases) {
    // Pins the numeric value of each mode, so reordering or inserting enumerators fails here.
    EXPECT_EQ(static_cast<int>(c.mode), c.code);
    EXPECT_EQ(performance_mode_text(c.mode), c.text);
    EXPECT_EQ(performance_mode_from_text(c.text), c.mode);
  }
  // Parsing is an exact match: other case, an underscore, an empty text or a leading space gives
  // nullopt and not a default mode.
  for (const char* other : {"Auto", "max_speed", "", " auto"}) {
    EXPECT_EQ(performance_mode_from_text(other), std::nullopt) << other;
  }

  HardwareInfo info = machine(4, 16384, std::nullopt, true, 4, std::nullopt);
  // ordered_json keeps keys in the order they were inserted, so comparing the dumped text also
  // pins the field order. Unknown values must appear as null and not be left out.
  nlohmann::ordered_json hardware = info;
  EXPECT_EQ(hardware.dump(),
            R"({"n_cpus":4,"n_physical_cpus":4,"n_perf_cores":null,"total_mem_mib":16384,)"
            R"("avail_mem_mib":8192,"cpu_brand":null,"os":"linux","on_ac_power":null,)"
            R"("fanless":null,"is_laptop":true})");
  // Power is unknown here, which doesn't lead to the fanless profile. Four logical processors are
  // below 8, so LaptopCooled follows, with 4 threads and 4 / 3 = 1 for diarization.
  nlohmann::ordered_json profile = recommend_profile(PerformanceMode::Auto, info);
  EXPECT_EQ(profile.dump(), R"({"profile":"LaptopCooled","parallel":true,"whisper_threads":4,)"
                            R"("diarize_threads":1,"model_override":null})");
}

}  // namespace
}  // namespace tolvanmere::models
