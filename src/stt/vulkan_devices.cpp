/*
 * Walks a device registry in order and returns the first GPU that qualifies, logging each
 * integrated GPU it passes over and the final outcome. A discrete GPU qualifies by its type alone;
 * an integrated one must match a Vulkan device by name, and that device's memory layout decides.
 */
#include "stt/vulkan_devices.hpp"

#include <algorithm>
#include <map>

#include "util/log.hpp"

namespace tolvanmere::stt {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::stt::vulkan_devices";
constexpr std::size_t kMaxHeaps = 16;
constexpr std::size_t kMaxMemoryTypes = 32;

}  // namespace

bool has_dedicated_vram(const VulkanPhysicalDevice& device) {
  const std::size_t heaps = std::min(device.heap_device_local.size(), kMaxHeaps);
  if (heaps == 0) return false;
  const std::size_t types = std::min(device.memory_types.size(), kMaxMemoryTypes);
  // With heap 0 device-local and heap 1 not, types {heap 0, hidden} and {heap 1, host-visible}
  // give true; one more host-visible type on heap 0 gives false.
  for (std::size_t heap = 0; heap < heaps; ++heap) {
    if (!device.heap_device_local[heap]) continue;
    if (types == 0) return true;
    bool host_visible = false;
    for (std::size_t t = 0; t < types; ++t) {
      const auto& type = device.memory_types[t];
      if (type.heap_index == heap && type.host_visible) host_visible = true;
    }
    if (!host_visible) return true;
  }
  return false;
}

std::optional<VulkanGpuPick> choose_vulkan_gpu(
    const std::vector<RegistryDevice>& registry,
    const std::function<std::vector<VulkanPhysicalDevice>()>& vulkan_devices) {
  // Unset means not asked yet, which an empty map could not tell from an empty answer.
  std::optional<std::map<std::string, bool>> dedicated;
  std::int32_t whisper_index = 0;
  for (const auto& dev : registry) {
    if (dev.type != DeviceType::gpu && dev.type != DeviceType::integrated_gpu) continue;
    if (dev.type == DeviceType::integrated_gpu) {
      if (!dedicated) {
        dedicated.emplace();
        // A later device with the same name replaces the earlier entry.
        for (const auto& vk : vulkan_devices()) (*dedicated)[vk.name] = has_dedicated_vram(vk);
      }
      auto found = dedicated->find(dev.description);
      // A description that equals no Vulkan name counts as shared memory.
      if (found == dedicated->end() || !found->second) {
        log::info(kTarget, "Vulkan integrated GPU has no dedicated VRAM, falling back to CPU",
                  {{"device", dev.description}, {"ggml_device", dev.name}});
        // Rejected GPUs still take a position, processors and accelerators do not: for CPU, a
        // rejected integrated GPU, then a discrete one, the pick has index 1.
        ++whisper_index;
        continue;
      }
    }
    log::info(kTarget, "Vulkan GPU selected from ggml device registry",
              {{"whisper_index", std::to_string(whisper_index)},
               {"ggml_device", dev.name},
               {"device", dev.description},
               {"discrete", dev.type == DeviceType::gpu ? "true" : "false"}});
    return VulkanGpuPick{dev.name, dev.description, whisper_index};
  }
  log::info(kTarget, "no usable Vulkan GPU in ggml device registry, using CPU",
            {{"ggml_devices", std::to_string(registry.size())}});
  return std::nullopt;
}

std::optional<VulkanGpuPick> select_vulkan_gpu() {
  const std::vector<RegistryDevice> registry = {{DeviceType::cpu, "CPU", "CPU"}};
  // The callback is never called here, as the registry holds no integrated GPU.
  return choose_vulkan_gpu(registry, [] { return std::vector<VulkanPhysicalDevice>{}; });
}

}  // namespace tolvanmere::stt
