#pragma once
// Which GPU, if any, Whisper runs on: the first discrete GPU in the device registry, or an
// integrated GPU that has memory of its own; integrated GPUs sharing the computer's RAM are
// passed over and without such a device the work stays on the processor.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvanmere::stt {

struct VulkanGpuPick {
  std::string ggml_device;         // the registry's device name
  std::string device;              // the registry's description: the GPU's Vulkan device name
  std::int32_t whisper_index = 0;  // position among the registry's GPUs and integrated GPUs
};

enum class DeviceType { cpu = 0, gpu = 1, integrated_gpu = 2, accelerator = 3 };

struct RegistryDevice {
  DeviceType type = DeviceType::cpu;
  std::string name;
  std::string description;
};

struct VulkanMemoryType {
  bool host_visible = false;
  std::uint32_t heap_index = 0;
};

struct VulkanPhysicalDevice {
  std::string name;
  std::vector<bool> heap_device_local;  // one flag per memory heap, in heap order
  std::vector<VulkanMemoryType> memory_types;
};

// True when some device-local heap is reached by no host-visible memory type (with no memory
// types listed: when any heap is device-local). At most 16 heaps and 32 types are examined.
bool has_dedicated_vram(const VulkanPhysicalDevice& device);

// The choice over a registry in its order. `vulkan_devices` is asked at most once, and only when
// an integrated GPU has to be judged; an empty answer means Vulkan is not available.
std::optional<VulkanGpuPick> choose_vulkan_gpu(
    const std::vector<RegistryDevice>& registry,
    const std::function<std::vector<VulkanPhysicalDevice>()>& vulkan_devices);

// The choice on this computer. Our Whisper engine runs on the processor only, so its registry
// lists the processor alone and the answer is always none.
std::optional<VulkanGpuPick> select_vulkan_gpu();

}  // namespace tolvanmere::stt
