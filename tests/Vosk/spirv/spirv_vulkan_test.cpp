// The third independent check: an integer compute ubershader runs on the Vulkan software
// driver twice per description, once as the original module with the driver's own
// specialization constants and once as our specialised module with none. The outputs must
// match exactly.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>

#include "spirv_test_util.h"
#include "vosk/spirv/shader_description.h"

namespace {

using namespace spirv_test;
using Vosk::ShaderDescription;
using Vosk::SpecConstant;
using Vosk::SpirvSpecializer;

// One 32-bit word per invocation. The buffer size, both copies and the dispatch count derive from
// this: 256 words are 1024 bytes.
constexpr uint32_t kInvocations = 256;

// ASSERT_EQ returns from the enclosing function on failure, so this macro works only in functions
// returning void. That is why setUp and run hand back their results through reference parameters.
// The do/while makes the macro behave as a single statement.
#define VK_CHECK(call)                                                                                                           \
    do {                                                                                                                         \
        VkResult result_ = (call);                                                                                               \
        ASSERT_EQ(result_, VK_SUCCESS) << #call;                                                                                 \
    } while (0)

// A compute device with one storage buffer bound at set 0, binding 0.
class ComputeRunner {
public:
    // Builds everything that the runs share. The flag turns true only on the last line, so an
    // early return leaves it false. Having no instance, no suitable device or no compute queue
    // returns quietly, while a failing VK_CHECK also records a test failure.
    void setUp(bool& available) {
        available = false;
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = "vosk_spirv_vulkan_tests";
        app.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo instanceInfo{};
        instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        instanceInfo.pApplicationInfo = &app;
        if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS) {
            return;
        }
        uint32_t count = 0;
        // The first call only obtains the count; the second fills an array of that size.
        vkEnumeratePhysicalDevices(instance, &count, nullptr);
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(instance, &count, devices.data());
        for (VkPhysicalDevice candidate : devices) {
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(candidate, &properties);
            // Accepts only a device that reports itself as a CPU implementation, so a hardware GPU
            // is passed over. The loop doesn't stop at a match, so the last suitable device wins.
            if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && properties.apiVersion >= VK_API_VERSION_1_1) {
                physical = candidate;
            }
        }
        if (physical == VK_NULL_HANDLE) {
            return;
        }
        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, families.data());
        // UINT32_MAX stands for "none found", since 0 is a valid family index.
        family = UINT32_MAX;
        for (uint32_t f = 0; f < familyCount; f++) {
            if (families[f].queueFlags & VK_QUEUE_COMPUTE_BIT) {
                family = f;
                break;
            }
        }
        if (family == UINT32_MAX) {
            return;
        }
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = family;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        // From here on a failure is an error of the test, no longer a reason to skip it.
        VK_CHECK(vkCreateDevice(physical, &deviceInfo, nullptr, &device));
        vkGetDeviceQueue(device, family, 0, &queue);

        VkBufferCreateInfo bufferInfo{};

        bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bufferInfo.size = kInvocations * 4;
        bufferInfo.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        VK_CHECK(vkCreateBuffer(device, &bufferInfo, nullptr, &buffer));
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(device, buffer, &requirements);
        VkPhysicalDeviceMemoryProperties memoryProperties;
        vkGetPhysicalDeviceMemoryProperties(physical, &memoryProperties);
        // Host-visible memory can be mapped, and host-coherent memory lets run use plain memcpy
        // without flushing or invalidating mapped ranges.
        const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        uint32_t type = UINT32_MAX;
        for (uint32_t t = 0; t < memoryProperties.memoryTypeCount; t++) {
            // Bit t of memoryTypeBits says whether the buffer may live in memory type t: with bits
            // 0b110, type 0 is refused and types 1 and 2 are candidates. Comparing with wanted
            // demands both properties, not just one of them.
            if ((requirements.memoryTypeBits & (1u << t)) && (memoryProperties.memoryTypes[t].propertyFlags & wanted) == wanted) {
                type = t;
                break;
            }
        }
        ASSERT_NE(type, UINT32_MAX);
        VkMemoryAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        // The driver's required size may exceed the 1024 bytes asked for, so the allocation uses
        // the requirement.
        allocateInfo.allocationSize = requirements.size;
        allocateInfo.memoryTypeIndex = type;
        VK_CHECK(vkAllocateMemory(device, &allocateInfo, nullptr, &memory));
        VK_CHECK(vkBindBufferMemory(device, buffer, memory, 0));
        // The memory stays mapped for the runner's whole life; run reads and writes through this
        // pointer. Freeing the memory in the destructor unmaps it.
        VK_CHECK(vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped));

        // Both the original and the specialised module run with this one layout, so they must
        // agree with it on set 0, binding 0.
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = 0;
        binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        binding.descriptorCount = 1;
        binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        VkDescriptorSetLayoutCreateInfo setLayoutInfo{};
        setLayoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        setLayoutInfo.bindingCount = 1;
        setLayoutInfo.pBindings = &binding;
        VK_CHECK(vkCreateDescriptorSetLayout(device, &setLayoutInfo, nullptr, &setLayout));
        VkPipelineLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        layoutInfo.setLayoutCount = 1;
        layoutInfo.pSetLayouts = &setLayout;
        VK_CHECK(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout));
        VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
        VkDescriptorPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // One set is enough because each run reuses it with the same buffer.
        poolInfo.maxSets = 1;
        poolInfo.poolSizeCount = 1;
        poolInfo.pPoolSizes = &poolSize;
        VK_CHECK(vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool));
        VkDescriptorSetAllocateInfo setInfo{};
        setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        setInfo.descriptorPool = pool;
        setInfo.descriptorSetCount = 1;
        setInfo.pSetLayouts = &setLayout;
        VK_CHECK(vkAllocateDescriptorSets(device, &setInfo, &set));
        VkDescriptorBufferInfo bufferDescriptor{buffer, 0, VK_WHOLE_SIZE};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        write.pBufferInfo = &bufferDescriptor;
        // The set is written once. Later runs change the buffer's contents, not the binding.
        vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

        VkCommandPoolCreateInfo commandPoolInfo{};

        commandPoolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // This flag lets vkBeginCommandBuffer reset the single command buffer implicitly, which
        // run depends on when it records again.
        commandPoolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        commandPoolInfo.queueFamilyIndex = family;
        VK_CHECK(vkCreateCommandPool(device, &commandPoolInfo, nullptr, &commandPool));
        VkCommandBufferAllocateInfo commandInfo{};
        commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        commandInfo.commandPool = commandPool;
        commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        commandInfo.commandBufferCount = 1;
        VK_CHECK(vkAllocateCommandBuffers(device, &commandInfo, &commands));
        available = true;
    }

    // Also copes with a setup that stopped halfway: Vulkan's destroy and free calls used here
    // ignore null handles, so the checks on device and instance are enough. Destroying the pools
    // releases the descriptor set and the command buffer. The device must go after its objects and
    // before the instance.
    ~ComputeRunner() {
        if (device != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(device);
            vkDestroyCommandPool(device, commandPool, nullptr);
            vkDestroyDescriptorPool(device, pool, nullptr);
            vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
            vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
            vkDestroyBuffer(device, buffer, nullptr);
            vkFreeMemory(device, memory, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance != VK_NULL_HANDLE) {
            vkDestroyInstance(instance, nullptr);
        }
    }

    // Runs the module over the input and returns the buffer afterwards.
    void run(const std::vector<uint8_t>& code, const std::vector<SpecConstant>& constants, const std::vector<uint32_t>& input,
             std::vector<uint32_t>& output) {
        VkShaderModuleCreateInfo moduleInfo{};
        moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // codeSize counts bytes although pCode points to words, so the byte vector's size is
        // passed unchanged.
        moduleInfo.codeSize = code.size();
        moduleInfo.pCode = reinterpret_cast<const uint32_t*>(code.data());
        VkShaderModule module;
        VK_CHECK(vkCreateShaderModule(device, &moduleInfo, nullptr, &module));

        std::vector<VkSpecializationMapEntry> entries;
        std::vector<uint32_t> data;
        for (const SpecConstant& c : constants) {
            // The entry must be added before its value, because the offset is the data size so
            // far. The third constant finds two words stored and gets offset 8, size 4.
            entries.push_back({c.specId, uint32_t(data.size() * 4), 4});
            // Only the first word of a constant is passed on; at() throws if there is none.
            data.push_back(c.values.at(0));
        }
        // Filled in after the loop because it keeps raw pointers into both vectors, which could
        // have moved while they were growing.
        VkSpecializationInfo specialization{uint32_t(entries.size()), entries.data(), data.size() * 4, data.data()};
        VkComputePipelineCreateInfo pipelineInfo{};
        pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        pipelineInfo.stage.module = module;
        pipelineInfo.stage.pName = "main";
        // An already specialised module is run with an empty list and so gets no specialization
        // info at all.
        pipelineInfo.stage.pSpecializationInfo = constants.empty() ? nullptr : &specialization;
        pipelineInfo.layout = pipelineLayout;
        VkPipeline pipeline;
        VK_CHECK(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline));

        // Overwrites what the previous run left, so both modules start from the same data. The
        // input must hold at least kInvocations words.
        std::memcpy(mapped, input.data(), kInvocations * 4);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        VK_CHECK(vkBeginCommandBuffer(commands, &begin));
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set, 0, nullptr);
        // 256 / 64 gives 4 workgroups, which cover the buffer with one invocation per word when
        // the shader's workgroup holds 64.
        vkCmdDispatch(commands, kInvocations / 64, 1, 1);
        VK_CHECK(vkEndCommandBuffer(commands));
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        VK_CHECK(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE));
        // Once the queue is idle the command buffer is no longer pending, so the pipeline can be
        // destroyed below and the next run can record again.
        VK_CHECK(vkQueueWaitIdle(queue));
        output.assign(kInvocations, 0);
        // The result is copied out because the next run reuses the same mapped buffer.
        std::memcpy(output.data(), mapped, kInvocations * 4);

        vkDestroyPipeline(device, pipeline, nullptr);
        vkDestroyShaderModule(device, module, nullptr);
    }

private:
    // The null defaults let the destructor tell how far setUp got.
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    uint32_t family = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
};

// Compares two routes to the same result over 24 descriptions: the driver applies the constants to
// the original module, and the specializer folds them in beforehand. The module is parsed once,
// and that parsed state serves every round.
TEST(SpirvVulkan, SpecialisedModuleComputesWhatTheDriverSpecialisationComputes) {
    ComputeRunner runner;
    bool available = false;
    runner.setUp(available);
    if (!available) {
        GTEST_SKIP() << "no Vulkan 1.1 CPU device";
    }

    const std::vector<uint32_t> words = loadModule("ubershader_comp");
    SpirvSpecializer specializer;
    Outcome parsed = parse(specializer, words);
    ASSERT_TRUE(parsed.ok) << parsed.message;
    const std::vector<uint8_t> original = toBytes(words);

    std::vector<uint32_t> input(kInvocations);
    for (uint32_t i = 0; i < kInvocations; i++) {
        // Multiplication binds tighter than the exclusive or, so this spreads the index over the
        // word: i = 0 gives 0 and i = 1 gives 0x01000193 ^ 0x00100000 = 0x01100193.
        input[i] = i * 0x01000193u ^ (i << 20);
    }

    // The fixed seed makes each run of the test use the same descriptions, so a failure can be
    // repeated. It must not be 0, since xorshift would then return 0 forever.
    uint32_t state = 0xC0FFEE11;
    auto next = [&] { return xorshift(state); };
    for (int round = 0; round < 24; round++) {
        // Braces evaluate their elements from left to right, which keeps the sequence of draws
        // defined. The second field is forced to 7 in about one draw of 16, because a random
        // 32-bit value would hardly ever hit it.
        ShaderDescription d{next(), next() % 16 == 0 ? 7u : next(), next(), next(), next()};
        // Bits 4 to 6 are cleared and replaced by the round number modulo 8, so 24 rounds visit
        // each value three times. Round 13 gives 5, stored as 0x50.
        d.ccL = (d.ccL & ~0x70u) | (uint32_t(round % 8) << 4); // every combiner case
        const std::string label = d.toRenderParamsText();
        const std::vector<SpecConstant> constants = {{0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};

        Outcome specialised = specialize(specializer, constants, true);
        ASSERT_TRUE(specialised.ok) << label << ": " << specialised.message;
        ToolResult validation = validate(specialised.bytes);
        // Validation comes before the run because a driver is not obliged to cope with an invalid
        // module; a rejected one ends the test here.
        ASSERT_TRUE(validation.ok) << label << "\n" << validation.output;
        EXPECT_LT(specialised.bytes.size(), original.size()) << label;

        std::vector<uint32_t> expected, actual;
        runner.run(original, constants, input, expected);
        // The list is empty because the constants are already folded into these bytes.
        runner.run(specialised.bytes, {}, input, actual);
        ASSERT_EQ(actual, expected) << label;
        // If neither module wrote to the buffer, both outputs would equal the input and the
        // comparison above would pass without proving anything.
        EXPECT_NE(actual, input) << label;
    }
}

} // namespace
