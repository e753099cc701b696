// Vulkan shaders, pipeline layouts and compute, graphics and ray-tracing pipelines.
#include <cstring>

#include "glisk/vulkan/render_vulkan_rules.h"
#include "vulkan_internal.h"

namespace glisk {

namespace {
// Scratch vectors shared by the constructors below. They keep their capacity between uses, which
// saves allocations, and being thread_local they let several threads build pipelines without a
// lock. Their contents last only until the next constructor on the same thread refills them, so no
// object may keep a pointer into them after its create call returns.
thread_local std::vector<VkDescriptorSetLayout> t_setLayouts;
thread_local std::vector<VkSpecializationMapEntry> t_specEntries;
thread_local std::vector<uint32_t> t_specData;
thread_local std::vector<VkPipelineShaderStageCreateInfo> t_stages;
thread_local std::vector<VkVertexInputBindingDescription> t_vertexBindings;
thread_local std::vector<VkVertexInputAttributeDescription> t_vertexAttributes;
thread_local std::vector<VkPipelineColorBlendAttachmentState> t_blendAttachments;
thread_local std::vector<VkDynamicState> t_dynamicStates;
thread_local std::vector<VkSampleLocationEXT> t_sampleLocations;
thread_local std::vector<VkFormat> t_renderTargetFormats;
} // namespace

// --- shaders -------------------------------------------------------------------------------------

VulkanShader::VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                           RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    // A null entry point name has already become an empty string in the initialiser list, because
    // constructing a std::string from a null pointer is undefined behaviour.
    VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // codeSize counts bytes although pCode points to 32-bit words, so a module of 100 words passes
    // 400. Vulkan requires a multiple of four and a pointer aligned for uint32_t, which the caller
    // has to provide.
    info.codeSize = size;
    info.pCode = static_cast<const uint32_t*>(data);
    VkResult res = GLISK_VK("vkCreateShaderModule", vkCreateShaderModule(device->vk, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateShaderModule", res);
        // A constructor has no result to return, so failure shows only as a printed message and a
        // null handle. The destructor tests for that null, and the other classes here follow the
        // same pattern.
        vk = VK_NULL_HANDLE;
    }
}

// The module is destroyed through device->vk, so the device object has to outlive the shader.
VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) vkDestroyShaderModule(device->vk, vk, nullptr);
}

// --- pipeline layouts ----------------------------------------------------------------------------

VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc) : device(device) {
    // The converted ranges go into a member rather than scratch storage, so they stay readable
    // after construction.
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        pushConstantRanges.push_back({toVkShaderStages(range.stageFlags), range.offset, range.size});
    }
    // Position in this vector is the set number seen by shaders: desc.descriptorSetDescs[2]
    // becomes set 2. Reordering the loop would change bindings. The layout owns these objects
    // through unique_ptr.
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
    }
    // Vulkan wants one contiguous array of raw handles, while the owned objects sit behind
    // separate pointers, so the handles are gathered here in the same order.
    t_setLayouts.clear();
    for (const std::unique_ptr<VulkanDescriptorSetLayout>& setLayout : descriptorSetLayouts)
        t_setLayouts.push_back(setLayout->vk);

    VkPipelineLayoutCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    // A layout with no sets or push constants is valid: the counts are zero and Vulkan then
    // ignores the array pointers.
    info.setLayoutCount = uint32_t(t_setLayouts.size());
    info.pSetLayouts = t_setLayouts.data();
    info.pushConstantRangeCount = uint32_t(pushConstantRanges.size());
    info.pPushConstantRanges = pushConstantRanges.data();
    VkResult res = GLISK_VK("vkCreatePipelineLayout", vkCreatePipelineLayout(device->vk, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreatePipelineLayout", res);
        vk = VK_NULL_HANDLE;
    }
}

// The pipeline layout goes first and the set layouts it was built from follow. The explicit clear
// fixes that order instead of leaving it to member destruction.
VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) vkDestroyPipelineLayout(device->vk, vk, nullptr);
    descriptorSetLayouts.clear();
}

// --- pipelines -----------------------------------------------------------------------------------

VulkanPipeline::~VulkanPipeline() {
    // Shared by the compute, graphics and ray-tracing classes. It runs after the derived
    // destructor body, so anything a derived class releases there is gone before the pipeline
    // handle is.
    if (vk != VK_NULL_HANDLE) vkDestroyPipeline(device->vk, vk, nullptr);
}

namespace {

// The result borrows its pointers: pName refers to the string inside the shader object and
// pSpecializationInfo to the caller's struct. Both must stay alive and unmoved until the pipeline
// is created. The shader is dereferenced without a test, so callers with an optional stage check
// for null first.
VkPipelineShaderStageCreateInfo stageInfo(VkShaderStageFlagBits stage, const RenderShader* shader,
                                          const VkSpecializationInfo* specialization) {
    const VulkanShader* vulkanShader = static_cast<const VulkanShader*>(shader);
    VkPipelineShaderStageCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage = stage;
    info.module = vulkanShader->vk;
    info.pName = vulkanShader->entryPointName.c_str();
    info.pSpecializationInfo = specialization;
    return info;
}

VkPipelineLayout layoutHandle(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const VulkanPipelineLayout*>(layout)->vk : VK_NULL_HANDLE;
}

} // namespace

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(device, RenderPipelineType::COMPUTE) {
    vulkanSpecialization(desc.specConstants, desc.specConstantsCount, t_specEntries, t_specData);
    // This has to come after the vectors are filled, since filling may reallocate them and change
    // data(). The data size is in bytes, so three 32-bit words in t_specData give 12.
    VkSpecializationInfo specialization = {uint32_t(t_specEntries.size()), t_specEntries.data(), t_specData.size() * 4,
                                           t_specData.data()};
    VkComputePipelineCreateInfo info = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage =
        stageInfo(VK_SHADER_STAGE_COMPUTE_BIT, desc.computeShader, desc.specConstantsCount > 0 ? &specialization : nullptr);
    info.layout = layoutHandle(desc.pipelineLayout);
    // The null argument after the device means no pipeline cache is used, and the count of 1
    // matches the single create info and single output handle.
    VkResult res =
        GLISK_VK("vkCreateComputePipelines", vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateComputePipelines", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(device, RenderPipelineType::GRAPHICS) {
    // State for the pipeline is gathered in locals and scratch vectors, then linked by pointer
    // into one create info at the end. All of those locals must therefore stay in scope until
    // vkCreateGraphicsPipelines returns.
    vulkanSpecialization(desc.specConstants, desc.specConstantsCount, t_specEntries, t_specData);
    VkSpecializationInfo specialization = {uint32_t(t_specEntries.size()), t_specEntries.data(), t_specData.size() * 4,
                                           t_specData.data()};
    // Every stage shares this one set of constants. Vulkan ignores a map entry whose constant ID
    // the shader does not declare, so a constant meant only for the pixel shader does no harm to
    // the vertex stage.
    const VkSpecializationInfo* specializationPointer = desc.specConstantsCount > 0 ? &specialization : nullptr;

    // Each stage is added only when its shader is present, so a depth-only pipeline can leave out
    // the pixel shader.
    t_stages.clear();
    if (desc.vertexShader != nullptr)
        t_stages.push_back(stageInfo(VK_SHADER_STAGE_VERTEX_BIT, desc.vertexShader, specializationPointer));
    if (desc.geometryShader != nullptr)
        t_stages.push_back(stageInfo(VK_SHADER_STAGE_GEOMETRY_BIT, desc.geometryShader, specializationPointer));
    if (desc.pixelShader != nullptr)
        t_stages.push_back(stageInfo(VK_SHADER_STAGE_FRAGMENT_BIT, desc.pixelShader, specializationPointer));

    t_vertexBindings.clear();
    // Elements refer to a slot by its index value, not by its position in this array. With slots
    // of index 0 and 3, an element whose slotIndex is 3 reads from the second entry.
    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        t_vertexBindings.push_back({slot.index, slot.stride, toVk(slot.classification)});
    }
    t_vertexAttributes.clear();
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        t_vertexAttributes.push_back({element.location, element.slotIndex, toVk(element.format), element.alignedByteOffset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = uint32_t(t_vertexBindings.size());
    vertexInput.pVertexBindingDescriptions = t_vertexBindings.data();
    vertexInput.vertexAttributeDescriptionCount = uint32_t(t_vertexAttributes.size());
    vertexInput.pVertexAttributeDescriptions = t_vertexAttributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    inputAssembly.topology = toVk(desc.primitiveTopology);
    // Restart applies to the strip topologies only, where the all-ones index value ends one strip
    // and begins the next. With list topologies it stays off and that value is an ordinary index.
    inputAssembly.primitiveRestartEnable = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                                           desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;

    VkPipelineViewportStateCreateInfo viewportState = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    const uint32_t viewportCount =
        desc.renderTargetCount > 0 ? desc.renderTargetCount : (desc.depthTargetFormat != RenderFormat::UNKNOWN ? 1 : 0);
    // Only the counts are fixed here. The rectangles themselves are left null because viewport and
    // scissor are dynamic states, set while commands are recorded.
    viewportState.viewportCount = viewportCount;
    viewportState.scissorCount = viewportCount;

    VkPipelineRasterizationStateCreateInfo rasterization = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // The two settings are opposites: in Vulkan, turning depth clamping on also turns off clipping
    // against the near and far planes. A description with depthClipEnabled false therefore yields
    // clamping.
    rasterization.depthClampEnable = !desc.depthClipEnabled;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = toVk(desc.cullMode);
    rasterization.frontFace = toVk(desc.frontFace);
    rasterization.lineWidth = 1.0f;
    // With dynamic bias the test is switched on but the three factors stay zero, since the command
    // buffer supplies them. The static bias values in the description are not read in this case.
    if (desc.dynamicDepthBiasEnabled) {
        rasterization.depthBiasEnable = VK_TRUE;
    } else if (vulkanDepthBiasEnabled(desc.depthBias, desc.depthBiasClamp, desc.gradientScaledDepthBias)) {
        rasterization.depthBiasEnable = VK_TRUE;
        rasterization.depthBiasConstantFactor = float(desc.depthBias);
        rasterization.depthBiasClamp = desc.depthBiasClamp;
        rasterization.depthBiasSlopeFactor = desc.gradientScaledDepthBias;
    }

    VkPipelineMultisampleStateCreateInfo multisample = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // The cast works because each Vulkan sample flag has the same value as the count it stands
    // for: 4 samples is VK_SAMPLE_COUNT_4_BIT, which is 4. The count must be a power of two that
    // the device supports.
    multisample.rasterizationSamples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    // Declared outside the branch because multisample.pNext may point to it until the pipeline is
    // created. It is chained only when custom locations are enabled, so other pipelines never pass
    // this extension struct.
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocationsState = {
        VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT};
    if (desc.multisampling.sampleLocationsEnabled) {
        const float rangeMin = device->sampleLocationProperties.sampleLocationCoordinateRange[0];
        const float rangeMax = device->sampleLocationProperties.sampleLocationCoordinateRange[1];
        const uint32_t count = std::min(desc.multisampling.sampleCount, 16u);
        t_sampleLocations.clear();
        for (uint32_t i = 0; i < count; i++) {
            const RenderSampleLocation& location = desc.multisampling.sampleLocations[i];
            t_sampleLocations.push_back({vulkanSampleLocationCoordinate(location.x, rangeMin, rangeMax),
                                         vulkanSampleLocationCoordinate(location.y, rangeMin, rangeMax)});
        }
        sampleLocationsState.sampleLocationsEnable = VK_TRUE;
        sampleLocationsState.sampleLocationsInfo = {VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT};
        sampleLocationsState.sampleLocationsInfo.sampleLocationsPerPixel = VkSampleCountFlagBits(desc.multisampling.sampleCount);
        // A 1 by 1 grid repeats one pattern for every pixel. Vulkan expects samples per pixel
        // times grid area locations, so 4 samples need exactly 4 entries.
        sampleLocationsState.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        sampleLocationsState.sampleLocationsInfo.sampleLocationsCount = uint32_t(t_sampleLocations.size());
        sampleLocationsState.sampleLocationsInfo.pSampleLocations = t_sampleLocations.data();
        multisample.pNext = &sampleLocationsState;
    }

    VkPipelineDepthStencilStateCreateInfo depthStencil = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = toVk(desc.depthFunction);
    depthStencil.depthBoundsTestEnable = VK_FALSE;
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    // Front and back faces differ only in their operations and comparison. The masks and the
    // reference value come from the description and are the same for both.
    auto stencilFace = [&desc](const RenderStencilFaceDesc& face) {
        VkStencilOpState state = {};
        state.failOp = toVk(face.failOp);
        state.passOp = toVk(face.passOp);
        state.depthFailOp = toVk(face.depthFailOp);
        state.compareOp = toVk(face.compareFunc);
        state.compareMask = desc.stencilReadMask;
        state.writeMask = desc.stencilWriteMask;
        state.reference = desc.stencilReference;
        return state;
    };
    depthStencil.front = stencilFace(desc.stencilFrontFace);
    depthStencil.back = stencilFace(desc.stencilBackFace);

    t_blendAttachments.clear();
    // This one capped count drives both the blend states and the render pass formats below. Vulkan
    // requires the number of blend attachments to equal the number of colour attachments in the
    // subpass, so the two loops must keep using the same limit.
    const uint32_t targetCount = std::min(desc.renderTargetCount, 8u);
    for (uint32_t i = 0; i < targetCount; i++) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state = {};
        state.blendEnable = blend.blendEnabled;
        state.srcColorBlendFactor = toVk(blend.srcBlend);
        state.dstColorBlendFactor = toVk(blend.dstBlend);
        state.colorBlendOp = toVk(blend.blendOp);
        state.srcAlphaBlendFactor = toVk(blend.srcBlendAlpha);
        state.dstAlphaBlendFactor = toVk(blend.dstBlendAlpha);
        state.alphaBlendOp = toVk(blend.blendOpAlpha);
        // The mask is passed on without conversion, so its bits must already match Vulkan's: red
        // 1, green 2, blue 4, alpha 8, and 15 for all channels.
        state.colorWriteMask = blend.renderTargetWriteMask;
        t_blendAttachments.push_back(state);
    }
    VkPipelineColorBlendStateCreateInfo colorBlend = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    colorBlend.logicOp = toVk(desc.logicOp);
    colorBlend.attachmentCount = uint32_t(t_blendAttachments.size());
    colorBlend.pAttachments = t_blendAttachments.data();

    t_dynamicStates.clear();
    // Viewport and scissor are dynamic in every graphics pipeline made here, so both must be set
    // on the command buffer before drawing. Depth bias joins them only on request, and then it
    // must be set as well.
    t_dynamicStates.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    t_dynamicStates.push_back(VK_DYNAMIC_STATE_SCISSOR);
    if (desc.dynamicDepthBiasEnabled) t_dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    VkPipelineDynamicStateCreateInfo dynamicState = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamicState.dynamicStateCount = uint32_t(t_dynamicStates.size());
    dynamicState.pDynamicStates = t_dynamicStates.data();

    t_renderTargetFormats.clear();
    for (uint32_t i = 0; i < targetCount; i++)
        t_renderTargetFormats.push_back(toVk(desc.renderTargetFormat[i]));
    // The pipeline owns this render pass and frees it in its destructor. Vulkan ties a pipeline to
    // render passes compatible with the one it was created with, so formats and sample count here
    // must agree with the targets later drawn to.
    renderPass = device->createRenderPass(t_renderTargetFormats.data(), uint32_t(t_renderTargetFormats.size()),
                                          toVk(desc.depthTargetFormat), VkSampleCountFlagBits(desc.multisampling.sampleCount));
    // Without a render pass there is nothing valid to build against, so pipeline creation is not
    // attempted.
    if (renderPass == VK_NULL_HANDLE) return;

    VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = uint32_t(t_stages.size());
    info.pStages = t_stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &rasterization;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &colorBlend;
    info.pDynamicState = &dynamicState;
    info.layout = layoutHandle(desc.pipelineLayout);
    info.renderPass = renderPass;
    info.subpass = 0;
    VkResult res =
        GLISK_VK("vkCreateGraphicsPipelines", vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &info, nullptr, &vk));
    // The render pass is kept even when this call fails; the destructor releases it separately
    // from the pipeline handle.
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateGraphicsPipelines", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device->vk, renderPass, nullptr);
}

// --- ray-tracing pipelines -----------------------------------------------------------------------

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc,
                                                   const RenderPipeline*)
    : VulkanPipeline(device, RenderPipelineType::RAYTRACING) {
    // Specialisation storage is sized before any record points into it.
    size_t constantTotal = 0;
    // First pass over the libraries, only to count. Two symbols with 2 and 3 constants give a
    // constantTotal of 5 and a symbolTotal of 2.
    size_t symbolTotal = 0;
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        for (uint32_t s = 0; s < desc.libraries[l].symbolsCount; s++) {
            constantTotal += desc.libraries[l].symbols[s].specConstantsCount;
            symbolTotal++;
        }
    }
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    std::vector<VkSpecializationInfo> specializations;
    // These reservations are needed for correctness, not just speed. Stages keep pointers into all
    // three vectors, and a reallocation during the second pass would leave the earlier ones
    // dangling. Any new push_back must be counted in the first pass too.
    entries.reserve(constantTotal);
    data.reserve(constantTotal);
    specializations.reserve(symbolTotal);

    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    // Maps a name to a position in stages, and is needed only while hit groups are resolved. The
    // member nameProgramMap instead maps names to positions in groups, so the two indices must not
    // be mixed.
    std::unordered_map<std::string, uint32_t> stageByName;
    // Wraps a single stage as a group of its own. The hit slots need the explicit unused marker,
    // because a zero left there would refer to stage 0.
    auto generalGroup = [](uint32_t stage) {
        VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
        group.generalShader = stage;
        group.closestHitShader = VK_SHADER_UNUSED_KHR;
        group.anyHitShader = VK_SHADER_UNUSED_KHR;
        group.intersectionShader = VK_SHADER_UNUSED_KHR;
        return group;
    };

    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        const VulkanShader* shader = static_cast<const VulkanShader*>(library.shader);
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            // The export name is what the rest of the program looks up, with the import name as
            // fallback. The stage itself still uses importName as its entry point, so one shader
            // function can be registered under several export names.
            const std::string name =
                symbol.exportName != nullptr ? symbol.exportName : (symbol.importName != nullptr ? symbol.importName : "");
            // Taken before the stage is pushed, so it equals the position the stage will get at
            // the end of this iteration.
            const uint32_t stageIndex = uint32_t(stages.size());
            if (symbol.type == RenderRaytracingPipelineLibrarySymbolType::RAYGEN ||
                symbol.type == RenderRaytracingPipelineLibrarySymbolType::MISS) {
                // Ray generation and miss symbols get a group at once, while hit shaders wait for
                // the hit group loop. For symbols raygen, closest hit, miss, the stages are 0, 1,
                // 2 but the groups are raygen 0 and miss 1, and the first hit group becomes 2.
                nameProgramMap[name] = RenderPipelineProgram{uint32_t(groups.size())};
                groups.push_back(generalGroup(stageIndex));
            }
            VkPipelineShaderStageCreateInfo stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
            switch (symbol.type) {
            case RenderRaytracingPipelineLibrarySymbolType::RAYGEN: stage.stage = VK_SHADER_STAGE_RAYGEN_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::MISS: stage.stage = VK_SHADER_STAGE_MISS_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT: stage.stage = VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::ANY_HIT: stage.stage = VK_SHADER_STAGE_ANY_HIT_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::INTERSECTION:
                stage.stage = VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
                break;
            case RenderRaytracingPipelineLibrarySymbolType::CALLABLE: stage.stage = VK_SHADER_STAGE_CALLABLE_BIT_KHR; break;
            default: stage.stage = VkShaderStageFlagBits(0); break;
            }
            stage.module = shader != nullptr ? shader->vk : VK_NULL_HANDLE;
            stage.pName = symbol.importName;
            if (symbol.specConstantsCount > 0) {
                // Start of this symbol's run, valid for both vectors because they grow in step.
                // Entry offsets count from the symbol's own data pointer, not from the whole
                // vector: if an earlier symbol used 2 constants, one with 3 has first = 2, offsets
                // 0, 4 and 8, and a data size of 12.
                const size_t first = entries.size();
                for (uint32_t c = 0; c < symbol.specConstantsCount; c++) {
                    entries.push_back({symbol.specConstants[c].index, 4 * c, 4});
                    data.push_back(symbol.specConstants[c].value);
                }
                specializations.push_back(
                    {symbol.specConstantsCount, entries.data() + first, 4u * symbol.specConstantsCount, data.data() + first});
                stage.pSpecializationInfo = &specializations.back();
            }
            stages.push_back(stage);
            // Symbols of every type are recorded here. If a name occurs twice, the later stage
            // replaces the earlier one for hit group lookups, though both remain in stages.
            stageByName[name] = stageIndex;
        }
    }

    auto stageOf = [&stageByName](const char* name) {
        // A null name means the hit group has no shader of that kind, which is a normal case.
        if (name == nullptr) return uint32_t(VK_SHADER_UNUSED_KHR);
        const auto it = stageByName.find(name);
        // A name no library symbol registered gives no shader for that slot.
        return it != stageByName.end() ? it->second : uint32_t(VK_SHADER_UNUSED_KHR);
    };
    // Runs after all libraries are read, so a hit group may name shaders from any of them in any
    // order. Its group indices continue after those of the ray generation and miss groups, and its
    // name shares nameProgramMap with them, so a repeated name overwrites the earlier program.
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        const RenderRaytracingPipelineHitGroup& hitGroup = desc.hitGroups[h];
        nameProgramMap[hitGroup.hitGroupName != nullptr ? hitGroup.hitGroupName : ""] =
            RenderPipelineProgram{uint32_t(groups.size())};
        VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
        group.generalShader = VK_SHADER_UNUSED_KHR;
        group.closestHitShader = stageOf(hitGroup.closestHitName);
        group.anyHitShader = stageOf(hitGroup.anyHitName);
        group.intersectionShader = stageOf(hitGroup.intersectionName);
        groups.push_back(group);
    }

    const VulkanPipelineLayout* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    descriptorSetCount = layout != nullptr ? uint32_t(layout->descriptorSetLayouts.size()) : 0;

    if (!device->capabilities.raytracing) {
        // Without ray-tracing support the entry point was never enabled on the device.
        printVkFailure("vkCreateRayTracingPipelinesKHR", VK_ERROR_EXTENSION_NOT_PRESENT);
        return;
    }
    // The arrays below are only borrowed for the create call, so the local vectors can be dropped
    // when the constructor ends.
    VkRayTracingPipelineCreateInfoKHR info = {VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
    info.stageCount = uint32_t(stages.size());
    info.pStages = stages.data();
    info.groupCount = uint32_t(groups.size());
    info.pGroups = groups.data();
    info.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    info.layout = layout != nullptr ? layout->vk : VK_NULL_HANDLE;
    // The first null handle means no deferred operation, so the work is finished when the call
    // returns. The second means no pipeline cache.
    VkResult res = GLISK_VK("vkCreateRayTracingPipelinesKHR",
                            vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateRayTracingPipelinesKHR", res);
        vk = VK_NULL_HANDLE;
        return;
    }
    // Assigned only after creation succeeds, unlike the name map and descriptorSetCount, which are
    // filled in before the call.
    groupCount = uint32_t(groups.size());
}

// Returns the group index stored for a symbol or hit group name. An unknown name gives 0xFFFFFFFF,
// because 0 is a real group index. Using find also avoids inserting an entry, which operator[]
// would do and a const method could not.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    const auto it = nameProgramMap.find(name);
    return it != nameProgramMap.end() ? it->second : RenderPipelineProgram{0xFFFFFFFFu};
}

} // namespace glisk
