/*
 * Builds the one Vulkan context that the image converter and the preview share: the loader, an
 * instance (with the validation layer and a debug messenger when the environment asks for them),
 * the top-ranked physical device, a logical device with a single graphics queue, the device limits
 * and every shader module. GpuInstance::get creates it on first use, using a mutex and a
 * double-checked atomic pointer, and hands every later caller the same shared_ptr. Creation runs
 * its steps in order and turns the first failure into a GpuError whose text carries the VkResult.
 * After creation, submit serialises queue access, and the debug callback counts validation errors
 * and keeps their texts for validation_messages.
 */
#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/gpu/vk_owned.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kelvor {
namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
// Cap on the stored error texts: once 64 are kept, later errors are still printed and counted but
// their text is dropped.
constexpr size_t kMaxKeptMessages = 64;

// Lower is preferred: discrete, then integrated, other, virtual and CPU, with any unknown type
// last at 5.
int adapter_rank(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
        case VK_PHYSICAL_DEVICE_TYPE_OTHER: return 2;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 3;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return 4;
        default: return 5;
    }
}

// An on/off setting of the environment, read when the instance is created:
// on when set to anything but "" or "0".
bool environment_flag(const char* name) {
    // Only the exact string "0" counts as off among set values: "1", "yes" and even "00" turn the
    // flag on, while an unset or empty variable leaves it off.
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// The numeric VkResult is appended only when a Vulkan call failed; the default VK_SUCCESS marks
// failures with no call behind them, such as finding no adapter.
GpuError failure(std::string message, VkResult result = VK_SUCCESS) {
    if (result != VK_SUCCESS) message += " (VkResult " + std::to_string(static_cast<int>(result)) + ")";
    return GpuError{std::move(message), result};
}

bool layer_available(const char* name) {
    uint32_t count = 0;
    if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkLayerProperties> layers(count);
    // Two-call enumeration: the first call gives the count, the second fills the vector. Testing
    // for < 0 lets the positive VK_INCOMPLETE through, and resize trims the vector to the count
    // actually written. Any error makes the layer count as absent.
    if (vkEnumerateInstanceLayerProperties(&count, layers.data()) < 0) return false;
    layers.resize(count);
    return std::any_of(layers.begin(), layers.end(),
                       [&](const VkLayerProperties& l) { return std::strcmp(l.layerName, name) == 0; });
}

// The device must offer these; they are what the converter and the preview
// rely on. Returns the name of the first one missing.
std::optional<std::string> missing_requirement(VkPhysicalDevice physical, const VkPhysicalDeviceFeatures& features) {
    // Checked in this order, and only the first gap is reported; these two are also the only
    // features turned on at device creation.
    if (!features.textureCompressionBC) return "block-compressed (BC1-BC7) texture formats";
    if (!features.fillModeNonSolid) return "line polygon mode";
    auto has = [&](VkFormat format, VkFormatFeatureFlags wanted) {
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(physical, format, &props);
        // Every wanted bit must be present for optimal tiling; a partial match fails.
        return (props.optimalTilingFeatures & wanted) == wanted;
    };
    // Linear filtering must work for 1-, 2- and 4-channel 32-bit float formats.
    for (VkFormat f : {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT})
        if (!has(f, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)) return "filtering of 32-bit float textures";
    // Only sampling, not filtering, is required of the 16-bit unorm and snorm formats.
    for (VkFormat f : {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16_SNORM,
                       VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16B16A16_SNORM})
        if (!has(f, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) return "16-bit normalised texture formats";
    return std::nullopt;
}

bool device_extension_available(VkPhysicalDevice physical, const char* name) {
    uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions.data()) < 0) return false;
    extensions.resize(count);
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

std::mutex& creation_mutex() {
    // Allocated and never deleted, so it is still usable during static destruction; the
    // function-local static is initialised thread-safely on the first call.
    static auto* mutex = new std::mutex;  // lives as long as the process, like the instance
    return *mutex;
}
// Null until a creation succeeds; then it points at a heap shared_ptr that is never freed, so
// readers need only an atomic load.
std::atomic<std::shared_ptr<GpuInstance>*> g_instance{nullptr};

}  // namespace

// Returns indices into `types`, sorted by rank. The sort is stable, so adapters of equal rank keep
// their enumeration order: {integrated, discrete, integrated} gives {1, 0, 2}.
std::vector<size_t> rank_adapters(std::span<const VkPhysicalDeviceType> types) {
    std::vector<size_t> order(types.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return adapter_rank(types[a]) < adapter_rank(types[b]); });
    return order;
}

Result<std::shared_ptr<GpuInstance>, GpuError> GpuInstance::get() {
    // Lock-free fast path. The acquire load pairs with the release store below, so a thread that
    // sees the pointer also sees the finished shared_ptr.
    if (auto* stored = g_instance.load(std::memory_order_acquire)) return *stored;
    std::lock_guard lock(creation_mutex());
    // Checked again under the lock, because another thread may have finished creation between the
    // first load and taking the lock; without this, a second instance would be made.
    if (auto* stored = g_instance.load(std::memory_order_acquire)) return *stored;
    auto created = create();
    // A failure is not stored, so the next call tries creation again from the start.
    if (!created) return err(created.error());
    // Kept until the process ends; never destroyed, so no exit-time teardown
    // races the driver's own shutdown.
    auto* stored = new std::shared_ptr<GpuInstance>(std::move(created).value());
    g_instance.store(stored, std::memory_order_release);
    return *stored;
}

// Never creates anything: it returns null until a call to get() has succeeded.
std::shared_ptr<GpuInstance> GpuInstance::existing() {
    if (auto* stored = g_instance.load(std::memory_order_acquire)) return *stored;
    return nullptr;
}

namespace {

// The instance, with the validation messenger when ZELKA_GPU_VALIDATION asks
// for it (`on_message` gets `user` with every message); returns the API
// version asked for.
Result<uint32_t, GpuError> create_vk_instance(PFN_vkDebugUtilsMessengerCallbackEXT on_message, void* user,
                                              VkInstance& instance, VkDebugUtilsMessengerEXT& messenger) {
    const bool validation = environment_flag("ZELKA_GPU_VALIDATION");
    if (validation && !layer_available(kValidationLayer))
        return err(failure("the Vulkan validation layer was requested but is not installed"));

    // Asks for 1.1 only when the loader supports it, otherwise 1.0; the caller later compares the
    // returned value with the device's own version.
    const uint32_t loader_version = volkGetInstanceVersion();
    auto app = vk_info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "Zelka";
    app.pEngineName = "Kelvor";
    app.apiVersion = loader_version >= VK_API_VERSION_1_1 ? VK_API_VERSION_1_1 : VK_API_VERSION_1_0;

    std::vector<const char*> layers;
    std::vector<const char*> extensions;
    auto messenger_info = vk_info<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    // Only warnings and errors reach the callback, which then tells the two apart.
    messenger_info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger_info.pfnUserCallback = on_message;
    messenger_info.pUserData = user;
    if (validation) {
        layers.push_back(kValidationLayer);
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }

    auto instance_info = vk_info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instance_info.pApplicationInfo = &app;
    instance_info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    instance_info.ppEnabledLayerNames = layers.data();
    instance_info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    instance_info.ppEnabledExtensionNames = extensions.data();
    // Chaining the messenger info into instance creation lets the layer report on vkCreateInstance
    // itself, before the messenger object exists.
    if (validation) instance_info.pNext = &messenger_info;  // also reports on instance creation
    if (VkResult r = vkCreateInstance(&instance_info, nullptr, &instance); r != VK_SUCCESS) {
        // The handle is reset so that the destructor does not destroy an instance that was never
        // made.
        instance = VK_NULL_HANDLE;
        return err(failure("no Vulkan driver could be loaded", r));
    }
    // Loads only instance-level entry points, including the debug-utils ones; device-level ones
    // come later through volkLoadDevice.
    volkLoadInstanceOnly(instance);
    if (validation) {
        // If this fails, the instance already sits in the caller's GpuInstance, so its destructor
        // releases it.
        if (VkResult r = vkCreateDebugUtilsMessengerEXT(instance, &messenger_info, nullptr, &messenger);
            r != VK_SUCCESS)
            return err(failure("the validation messenger could not be created", r));
    }
    return app.apiVersion;
}

struct Adapter {
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    GpuAdapterInfo info;
};

// The best adapter that offers what the converter and the preview need.
Result<Adapter, GpuError> choose_adapter(VkInstance instance) {
    uint32_t count = 0;
    VkResult r = vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> physicals(count);
    // The fill call runs only when counting succeeded and found devices. A counting error is then
    // caught by r < 0, and a count of zero is caught by the empty check.
    if (r == VK_SUCCESS && count > 0) r = vkEnumeratePhysicalDevices(instance, &count, physicals.data());
    if (r < 0) return err(failure("the Vulkan adapters could not be listed", r));
    physicals.resize(count);
    if (physicals.empty()) return err(failure("no Vulkan adapter was found"));
    std::vector<VkPhysicalDeviceType> types;
    for (VkPhysicalDevice p : physicals) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(p, &props);
        types.push_back(props.deviceType);
    }
    Adapter adapter;
    // Only the top-ranked adapter is tried; if it lacks a requirement, creation fails without
    // falling back to the next one.
    adapter.physical = physicals[rank_adapters(types).front()];

    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(adapter.physical, &props);
    // The device's own API version is kept so that create() can require both the instance and the
    // device to be at 1.1.
    adapter.info = GpuAdapterInfo{props.deviceName, props.deviceType, props.vendorID, props.deviceID, props.apiVersion};

    VkPhysicalDeviceFeatures features{};
    vkGetPhysicalDeviceFeatures(adapter.physical, &features);
    if (auto missing = missing_requirement(adapter.physical, features))
        return err(failure("the Vulkan adapter \"" + adapter.info.name + "\" lacks " + *missing));
    return adapter;
}

struct Device {
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    uint64_t host_import_alignment = 0;  // 0: host memory is not imported
};

// The device with one queue that can draw (and therefore copy), BC textures
// and line drawing on, and host memory import when the driver offers it.
Result<Device, GpuError> create_vk_device(const Adapter& adapter, bool vulkan_1_1) {
    const VkPhysicalDevice physical = adapter.physical;
    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
    std::optional<uint32_t> family;
    // Takes the first family with graphics and a nonzero queue count; in Vulkan a graphics-capable
    // family also supports transfers.
    for (uint32_t i = 0; i < family_count && !family; ++i)
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && families[i].queueCount > 0) family = i;
    if (!family) return err(failure("the Vulkan adapter \"" + adapter.info.name + "\" has no graphics queue"));

    const float priority = 1.0f;
    auto queue_info = vk_info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queue_info.queueFamilyIndex = *family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    // Only the two features that missing_requirement checked are enabled; every other feature
    // stays off.
    VkPhysicalDeviceFeatures enabled{};
    enabled.textureCompressionBC = VK_TRUE;
    enabled.fillModeNonSolid = VK_TRUE;
    // Host memory imported as device memory lets the converter write its
    // results straight into the caller's memory; its alignment needs the
    // Vulkan 1.1 property query. ZELKA_GPU_NO_HOST_IMPORT=1 in the
    // environment leaves the extension off, so the device works as one
    // without it (the converter then goes through buffers of its own): the
    // tests run that route on drivers that do offer the import.
    std::vector<const char*> device_extensions;
    uint64_t host_import_alignment = 0;
    if (vulkan_1_1 && !environment_flag("ZELKA_GPU_NO_HOST_IMPORT") &&
        device_extension_available(physical, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME)) {
        auto host_props = vk_info<VkPhysicalDeviceExternalMemoryHostPropertiesEXT>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT);
        auto props2 = vk_info<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        props2.pNext = &host_props;
        vkGetPhysicalDeviceProperties2(physical, &props2);
        const uint64_t alignment = host_props.minImportedHostPointerAlignment;
        // The alignment must be a nonzero power of two: 4096 passes because 4096 & 4095 is 0,
        // while 0 or 3000 leave the extension off and the alignment at 0.
        if (alignment > 0 && (alignment & (alignment - 1)) == 0) {
            device_extensions.push_back(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
            host_import_alignment = alignment;
        }
    }
    auto device_info = vk_info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    device_info.pEnabledFeatures = &enabled;
    device_info.enabledExtensionCount = static_cast<uint32_t>(device_extensions.size());
    device_info.ppEnabledExtensionNames = device_extensions.data();
    Device out;
    if (VkResult r = vkCreateDevice(physical, &device_info, nullptr, &out.device); r != VK_SUCCESS)
        return err(failure("the Vulkan device could not be created", r));
    volkLoadDevice(out.device);
    out.queue_family = *family;
    // The alignment is kept only if the import entry point was loaded for this device; otherwise 0
    // tells the converter not to import host memory.
    if (vkGetMemoryHostPointerPropertiesEXT != nullptr) out.host_import_alignment = host_import_alignment;
    return out;
}

// Limits of the device itself.
GpuLimits read_limits(VkPhysicalDevice physical, bool vulkan_1_1) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(physical, &props);
    GpuLimits limits;
    limits.max_texture_dimension_1d = props.limits.maxImageDimension1D;
    limits.max_texture_dimension_2d = props.limits.maxImageDimension2D;
    limits.max_texture_dimension_3d = props.limits.maxImageDimension3D;
    limits.max_texture_array_layers = props.limits.maxImageArrayLayers;
    limits.max_buffer_size = uint64_t{1} << 30;  // every Vulkan 1.0 device allows allocations of 1 GiB
    if (vulkan_1_1) {
        auto maintenance3 = vk_info<VkPhysicalDeviceMaintenance3Properties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES);
        auto props2 = vk_info<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        props2.pNext = &maintenance3;
        vkGetPhysicalDeviceProperties2(physical, &props2);
        // On 1.1 devices, a nonzero reported maximum allocation replaces the 1 GiB default.
        if (maintenance3.maxMemoryAllocationSize > 0) limits.max_buffer_size = maintenance3.maxMemoryAllocationSize;
    }
    return limits;
}

// Makes one shader module; with the validation layer on (`labelled`), the
// module carries its label ("gpu_converter:fs_main", ...) into its messages.
VkResult create_module(VkDevice device, std::span<const uint32_t> code, std::string_view label, bool labelled,
                       VkShaderModule& out) {
    auto info = vk_info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // codeSize is in bytes while the span counts 32-bit words, so 100 words give 400.
    info.codeSize = code.size_bytes();
    info.pCode = code.data();
    VkResult r = vkCreateShaderModule(device, &info, nullptr, &out);
    // Naming runs only when the function was loaded. Its outcome is ignored and does not change
    // the returned result.
    if (r == VK_SUCCESS && labelled && vkSetDebugUtilsObjectNameEXT != nullptr) {
        const std::string name(label);
        auto name_info = vk_info<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
        name_info.objectType = VK_OBJECT_TYPE_SHADER_MODULE;
        name_info.objectHandle = reinterpret_cast<uint64_t>(out);
        name_info.pObjectName = name.c_str();
        vkSetDebugUtilsObjectNameEXT(device, &name_info);
    }
    return r;
}

// Every module of `Shader`, by its number.
template <class Shader, size_t N>
Result<void, GpuError> create_modules(VkDevice device, bool labelled, std::array<VkShaderModule, N>& modules,
                                      const char* what) {
    for (size_t i = 0; i < N; ++i) {
        // Enum value i names module i, so each array slot sits at its shader's enum value.
        const auto shader = static_cast<Shader>(i);
        // Modules made before a failure stay in the array, and the destructor of the unfinished
        // instance frees them.
        if (VkResult r = create_module(device, shader_code(shader), shader_label(shader), labelled, modules[i]);
            r != VK_SUCCESS)
            return err(failure(std::string("a ") + what + " shader module could not be created", r));
    }
    return {};
}

}  // namespace

// The instance, the adapter, the device and its queue, the limits, then the
// shader modules; the first step that fails ends the creation (what was made
// is released with the unfinished instance).
Result<std::unique_ptr<GpuInstance>, GpuError> GpuInstance::create() {
    // Loads the Vulkan loader; this must come before any vk call, and it runs again on every
    // creation attempt.
    if (VkResult r = volkInitialize(); r != VK_SUCCESS) return err(failure("the Vulkan loader is not available", r));
    // Made before any Vulkan object, so each handle is stored in it as soon as it exists, and any
    // early return lets its destructor release what was made.
    std::unique_ptr<GpuInstance> gpu(new GpuInstance());

    // The object itself is the callback's user data; its address stays valid, since later
    // conversion to shared_ptr keeps the same object.
    auto api_version = create_vk_instance(&GpuInstance::on_debug_message, gpu.get(), gpu->instance_, gpu->messenger_);
    if (!api_version) return err(api_version.error());

    auto adapter = choose_adapter(gpu->instance_);
    if (!adapter) return err(adapter.error());
    gpu->adapter_ = adapter->info;
    // The Vulkan 1.1 queries (host import, the largest allocation) need the
    // instance and the device at 1.1.
    const bool vulkan_1_1 = *api_version >= VK_API_VERSION_1_1 && adapter->info.api_version >= VK_API_VERSION_1_1 &&
                            vkGetPhysicalDeviceProperties2 != nullptr;

    auto device = create_vk_device(*adapter, vulkan_1_1);
    if (!device) return err(device.error());
    gpu->device_ = device->device;
    gpu->physical_device_ = adapter->physical;
    gpu->queue_family_ = device->queue_family;
    gpu->host_import_alignment_ = device->host_import_alignment;
    // Queue index 0, because exactly one queue was requested.
    vkGetDeviceQueue(gpu->device_, gpu->queue_family_, 0, &gpu->queue_);
    vkGetPhysicalDeviceMemoryProperties(adapter->physical, &gpu->memory_);
    gpu->limits_ = read_limits(adapter->physical, vulkan_1_1);

    // Shader labels are set only when the messenger exists, that is, when validation is on.
    const bool labelled = gpu->messenger_ != VK_NULL_HANDLE;
    KELVOR_TRY((create_modules<ConverterShader>(gpu->device_, labelled, gpu->converter_modules_, "converter")));
    KELVOR_TRY((create_modules<PreviewShader>(gpu->device_, labelled, gpu->preview_modules_, "preview")));
    return gpu;
}

// The destructor waits for the device to go idle, then destroys children before their parents: the
// modules, then the device, then the messenger, then the instance. Null handles from an unfinished
// creation are skipped.
GpuInstance::~GpuInstance() {
    if (device_ != VK_NULL_HANDLE) {
        vkDeviceWaitIdle(device_);
        for (VkShaderModule m : converter_modules_)
            if (m != VK_NULL_HANDLE) vkDestroyShaderModule(device_, m, nullptr);
        for (VkShaderModule m : preview_modules_)
            if (m != VK_NULL_HANDLE) vkDestroyShaderModule(device_, m, nullptr);
        vkDestroyDevice(device_, nullptr);
    }
    if (instance_ != VK_NULL_HANDLE) {
        if (messenger_ != VK_NULL_HANDLE) vkDestroyDebugUtilsMessengerEXT(instance_, messenger_, nullptr);
        vkDestroyInstance(instance_, nullptr);
    }
}

VkFormatFeatureFlags GpuInstance::format_features(VkFormat format) const {
    VkFormatProperties props{};
    vkGetPhysicalDeviceFormatProperties(physical_device_, format, &props);
    return props.optimalTilingFeatures;
}

// Picks the first type allowed by type_bits that has every required flag and every preferred flag;
// failing that, the first with only the required flags; otherwise nullopt. With type_bits 0b110,
// HOST_VISIBLE required and HOST_CACHED preferred, a visible-only type 1 becomes the fallback, and
// a visible and cached type 2 is returned.
std::optional<uint32_t> GpuInstance::memory_type(uint32_t type_bits, VkMemoryPropertyFlags required,
                                                 VkMemoryPropertyFlags preferred) const {
    std::optional<uint32_t> fallback;
    for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
        if (!(type_bits & (1u << i))) continue;
        const VkMemoryPropertyFlags flags = memory_.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) continue;
        if ((flags & preferred) == preferred) return i;
        if (!fallback) fallback = i;
    }
    return fallback;
}

VkResult GpuInstance::submit(std::span<const VkSubmitInfo> submits, VkFence fence) const {
    // Vulkan requires external synchronisation of a queue, so submissions from different threads
    // go through this mutex one at a time.
    std::lock_guard lock(queue_mutex_);
    return vkQueueSubmit(queue_, static_cast<uint32_t>(submits.size()), submits.data(), fence);
}

std::vector<std::string> GpuInstance::validation_messages() const {
    std::lock_guard lock(messages_mutex_);
    // Returns a copy, taken under the lock, so the caller never reads the list while the callback
    // appends to it.
    return messages_;
}

VKAPI_ATTR VkBool32 VKAPI_CALL GpuInstance::on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                             VkDebugUtilsMessageTypeFlagsEXT,
                                                             const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                             void* user) {
    // Severity bits rise in value, so >= ERROR picks out errors. Warnings are only printed; errors
    // are also counted and kept.
    const bool error = severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    const char* text = data != nullptr && data->pMessage != nullptr ? data->pMessage : "";
    std::fprintf(stderr, "vulkan %s: %s\n", error ? "error" : "warning", text);
    if (error && user != nullptr) {
        auto* gpu = static_cast<GpuInstance*>(user);
        gpu->validation_errors_.fetch_add(1);
        std::lock_guard lock(gpu->messages_mutex_);
        if (gpu->messages_.size() < kMaxKeptMessages) gpu->messages_.emplace_back(text);
    }
    // Returning VK_FALSE lets the Vulkan call that raised the message continue.
    return VK_FALSE;
}

}  // namespace kelvor
