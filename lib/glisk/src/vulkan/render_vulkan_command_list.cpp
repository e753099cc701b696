// Vulkan command lists (implicit render passes, tracked barriers), framebuffers, render passes and
// timestamp query pools.
#include <algorithm>

#include "glisk/vulkan/render_vulkan_rules.h"
#include "vulkan_internal.h"

namespace glisk {

namespace {

// Per-thread scratch arrays: cleared at each call, they keep their capacity so recording does not
// allocate once warm.
thread_local std::vector<VkBufferMemoryBarrier> t_bufferBarriers;
thread_local std::vector<VkImageMemoryBarrier> t_imageBarriers;
thread_local std::vector<VkBuffer> t_vertexBuffers;
thread_local std::vector<VkDeviceSize> t_vertexOffsets;
thread_local std::vector<VkViewport> t_viewports;
thread_local std::vector<VkRect2D> t_scissors;
thread_local std::vector<VkClearRect> t_clearRects;
thread_local std::vector<VkImageCopy> t_imageCopies;
thread_local std::vector<VkImageResolve> t_imageResolves;
// Filled by createRenderPass() and the VulkanFramebuffer constructor, then read by
// createSubpassRenderPass(). Both fillers clear it first, because entries left by the last call on
// this thread would become extra attachments.
thread_local std::vector<VkAttachmentDescription> t_attachments;
thread_local std::vector<VkAttachmentReference> t_colorReferences;
thread_local std::vector<VkImageView> t_imageViews;

// The largest int32_t, used as width and height while no framebuffer is set, so that clipping has
// no real upper bound.
constexpr int32_t kNoFramebufferExtent = 2147483647;

// Halves the extent once per level and stops at 1: 5 gives 2 at level 1, and at level 3 the shift
// gives 0, which is raised to 1. The level must stay below 32, as a wider shift is undefined.
uint32_t mipExtent(uint32_t extent, uint32_t level) { return std::max(extent >> level, 1u); }

} // namespace

// --- render passes -------------------------------------------------------------------------------

namespace {

// An attachment that is loaded and stored and stays in one layout for the whole pass.
VkAttachmentDescription keptAttachment(VkFormat format, VkSampleCountFlagBits samples, VkImageLayout layout,
                                       VkAttachmentLoadOp load, VkAttachmentStoreOp store, VkAttachmentLoadOp stencilLoad,
                                       VkAttachmentStoreOp stencilStore) {
    VkAttachmentDescription a = {};
    a.format = format;
    a.samples = samples;
    a.loadOp = load;
    a.storeOp = store;
    a.stencilLoadOp = stencilLoad;
    a.stencilStoreOp = stencilStore;
    // Equal initial and final layouts mean the pass makes no transition, so the image must already
    // be in this layout when the pass begins. In a command list that is the work of barriers().
    a.initialLayout = layout;
    a.finalLayout = layout;
    return a;
}

// Loading and storing the contents lets a pass be ended for a barrier or copy and begun again
// without losing what was drawn. The stencil operations have no effect on a colour format.
VkAttachmentDescription keptColorAttachment(VkFormat format, VkSampleCountFlagBits samples) {
    return keptAttachment(format, samples, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_LOAD,
                          VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE);
}

// One graphics subpass over t_attachments with t_colorReferences and an optional depth reference;
// VK_NULL_HANDLE after printing the failure.
VkRenderPass createSubpassRenderPass(VkDevice device, const VkAttachmentReference* depthReference) {
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = uint32_t(t_colorReferences.size());
    subpass.pColorAttachments = t_colorReferences.data();
    // A null pointer here gives a subpass without depth or stencil.
    subpass.pDepthStencilAttachment = depthReference;
    VkRenderPassCreateInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = uint32_t(t_attachments.size());
    info.pAttachments = t_attachments.data();
    // No subpass dependencies are filled in, so ordering against work outside the pass rests on
    // the barriers recorded between passes.
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkResult res = GLISK_VK("vkCreateRenderPass", vkCreateRenderPass(device, &info, nullptr, &renderPass));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateRenderPass", res);
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

} // namespace

// Builds a pass from formats alone, without needing a framebuffer. Colour formats take attachments
// 0 to colorFormatsCount - 1 and depth comes last, the order the VulkanFramebuffer constructor
// also uses; Vulkan's render pass compatibility depends on that match. The handle is not kept
// here, so destroying it is up to the caller, who must also expect VK_NULL_HANDLE after a failure.
VkRenderPass VulkanDevice::createRenderPass(const VkFormat* colorFormats, uint32_t colorFormatsCount, VkFormat depthFormat,
                                            VkSampleCountFlagBits sampleCount) {
    t_attachments.clear();
    t_colorReferences.clear();
    for (uint32_t i = 0; i < colorFormatsCount; i++) {
        t_attachments.push_back(keptColorAttachment(colorFormats[i], sampleCount));
        t_colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    // The depth index equals the colour count: with two colour formats, depth is attachment 2. The
    // reference is passed on only when a depth format is given.
    const VkAttachmentReference depthReference = {colorFormatsCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    if (depthFormat != VK_FORMAT_UNDEFINED) {
        // Unlike the colour attachments, stencil is loaded and stored too, so stencil contents
        // also survive a pass being ended and reopened.
        t_attachments.push_back(keptAttachment(depthFormat, sampleCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                               VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
                                               VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE));
    }
    return createSubpassRenderPass(vk, depthFormat != VK_FORMAT_UNDEFINED ? &depthReference : nullptr);
}

// --- framebuffers --------------------------------------------------------------------------------

VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc)
    : device(device), depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
    // Three arrays grow in step below: attachment i, its colour reference and image view i must
    // all describe the same image, so each turn of the loop pushes one entry to each.
    t_attachments.clear();
    t_colorReferences.clear();
    t_imageViews.clear();
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        // A view takes precedence, and colorAttachments[i] is read only when the slot has no view.
        // One of the two must be given, because the texture is dereferenced below.
        const VulkanTextureView* view =
            desc.colorAttachmentViews != nullptr ? static_cast<const VulkanTextureView*>(desc.colorAttachmentViews[i]) : nullptr;
        const VulkanTexture* texture =
            view != nullptr ? view->texture : static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
        // A view may use another format than its texture, and Vulkan requires the attachment
        // format in the pass to match that of the view.
        const RenderFormat format = view != nullptr ? view->desc.format : texture->desc.format;
        t_imageViews.push_back(view != nullptr ? view->vk : texture->imageView);
        colorAttachments.push_back(texture);
        // Attachment 0 alone decides the size. The others are not compared with it and must be at
        // least as large.
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        t_attachments.push_back(
            keptColorAttachment(toVk(format), VkSampleCountFlagBits(texture->desc.multisampling.sampleCount)));
        t_colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }

    // The read-only layout lets shaders sample the depth image while it is attached. The choice
    // also fixes which layout the texture must have been moved to before the pass begins.
    const VkImageLayout depthLayout = desc.depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                                   : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference depthReference = {desc.colorAttachmentsCount, depthLayout};
    const bool hasDepth = desc.depthAttachment != nullptr || desc.depthAttachmentView != nullptr;
    if (hasDepth) {
        const VulkanTextureView* view = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
        const VulkanTexture* texture = view != nullptr ? view->texture : static_cast<const VulkanTexture*>(desc.depthAttachment);
        // Describes the view to attach, copied from the given view or rebuilt from the texture,
        // because the depth-stencil format needs it below to make a second view.
        RenderTextureViewDesc viewDesc;
        VkImageView imageView;
        if (view != nullptr) {
            viewDesc = view->desc;
            imageView = view->vk;
        } else {
            viewDesc.format = texture->desc.format;
            // The dimension is converted by number, which holds as long as 1 to 3 mean the same in
            // both enums. Other values become UNKNOWN.
            const uint32_t dimension = uint32_t(texture->desc.dimension);
            viewDesc.dimension =
                (dimension >= 1 && dimension <= 3) ? RenderTextureViewDimension(dimension) : RenderTextureViewDimension::UNKNOWN;
            viewDesc.mipLevels = texture->desc.mipLevels;
            viewDesc.arraySize = texture->desc.arraySize;
            imageView = texture->imageView;
        }
        // For this format a new view with both the depth and stencil aspects replaces the one
        // picked above, so that the pass reaches stencil as well. depthView owns it and must live
        // as long as the framebuffer handle. The cast drops const because the view's constructor
        // takes a mutable texture.
        if (viewDesc.format == RenderFormat::D32_FLOAT_S8_UINT) {
            depthView = std::make_unique<VulkanTextureView>(const_cast<VulkanTexture*>(texture), viewDesc,
                                                            VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
            imageView = depthView->vk;
        }
        depthAttachment = texture;
        t_imageViews.push_back(imageView);
        // Depth sets the size only in a framebuffer without colour attachments; otherwise colour
        // attachment 0 has done so already.
        if (desc.colorAttachmentsCount == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        // STORE counts as a write for synchronisation even when no draw wrote depth, while the
        // NONE operations leave the contents alone without counting as an access. They need device
        // support; without it LOAD and STORE keep the contents too.
        const bool none = desc.depthAttachmentReadOnly && device->loadStoreOpNoneSupported;
        const VkAttachmentLoadOp load = none ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD;
        const VkAttachmentStoreOp store = none ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
        // Depth and stencil share the same pair of operations.
        t_attachments.push_back(keptAttachment(toVk(viewDesc.format),
                                               VkSampleCountFlagBits(texture->desc.multisampling.sampleCount), depthLayout, load,
                                               store, load, store));
    }

    renderPass = createSubpassRenderPass(device->vk, hasDepth ? &depthReference : nullptr);
    // A framebuffer cannot be made without a pass, so construction stops here with the failure
    // already printed.
    if (renderPass == VK_NULL_HANDLE) return;

    VkFramebufferCreateInfo info = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = renderPass;
    // The views must follow the order of the attachments in the pass: two colours plus depth give
    // three views, with depth at index 2.
    info.attachmentCount = uint32_t(t_imageViews.size());
    info.pAttachments = t_imageViews.data();
    info.width = width;
    info.height = height;
    info.layers = 1;
    VkResult res = GLISK_VK("vkCreateFramebuffer", vkCreateFramebuffer(device->vk, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateFramebuffer", res);
        // isCreated() and the destructor both test this handle. The render pass made above is kept
        // and is still destroyed by the destructor.
        vk = VK_NULL_HANDLE;
    }
}

// The framebuffer goes first, since it was built on the pass and on depthView. The GPU must have
// finished with it before this runs. Either handle may be null after a failed construction.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (vk != VK_NULL_HANDLE) vkDestroyFramebuffer(device->vk, vk, nullptr);
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device->vk, renderPass, nullptr);
    depthView.reset();
}

// --- query pools ---------------------------------------------------------------------------------

VulkanQueryPool::VulkanQueryPool(VulkanDevice* device, uint32_t queryCount) : device(device) {
    VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = queryCount;
    VkResult res = GLISK_VK("vkCreateQueryPool", vkCreateQueryPool(device->vk, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateQueryPool", res);
        vk = VK_NULL_HANDLE;
        return;
    }
    // Sized only on success, so a failed pool keeps an empty array and queryResults() returns at
    // once.
    results.resize(queryCount);
}

VulkanQueryPool::~VulkanQueryPool() {
    if (vk != VK_NULL_HANDLE) vkDestroyQueryPool(device->vk, vk, nullptr);
}

// Reads the whole pool as 64-bit ticks into results, then converts them in place to nanoseconds.
// No wait flag is passed, so Vulkan answers VK_NOT_READY while any query is unfinished; call this
// after the GPU has completed the writes. Any result other than VK_SUCCESS is printed and skips
// the conversion.
void VulkanQueryPool::queryResults() {
    if (vk == VK_NULL_HANDLE || results.empty()) return;
    VkResult res = vkGetQueryPoolResults(device->vk, vk, 0, uint32_t(results.size()), results.size() * sizeof(uint64_t),
                                         results.data(), sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (res != VK_SUCCESS) {
        printVkFailure("vkGetQueryPoolResults", res);
        return;
    }
    // The device's float period, in nanoseconds per tick, is turned into an integer form once and
    // reused for each value.
    const uint64_t period = vulkanTimestampPeriodFixed(device->physicalDeviceProperties.limits.timestampPeriod);
    for (uint64_t& value : results)
        value = vulkanTimestampToNanoseconds(value, period);
}

// --- command lists -------------------------------------------------------------------------------

VulkanCommandList::VulkanCommandList(VulkanCommandQueue* commandQueue)
    : commandQueue(commandQueue), device(commandQueue->device) {
    // Each list has a pool of its own. Vulkan forbids recording from one pool on two threads at
    // once, so separate pools let separate lists be recorded in parallel.
    VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Without this flag begin() could not reset the buffer by itself; the whole pool would have to
    // be reset.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // Family index 2 serves copy lists, 1 compute lists and 0 the rest. A buffer from this pool
    // may be submitted only to queues of the same family.
    switch (commandQueue->type) {
    case RenderCommandListType::COPY: poolInfo.queueFamilyIndex = device->queueFamilyIndices[2]; break;
    case RenderCommandListType::COMPUTE: poolInfo.queueFamilyIndex = device->queueFamilyIndices[1]; break;
    default: poolInfo.queueFamilyIndex = device->queueFamilyIndices[0]; break;
    }
    VkResult res = GLISK_VK("vkCreateCommandPool", vkCreateCommandPool(device->vk, &poolInfo, nullptr, &commandPool));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateCommandPool", res);
        commandPool = VK_NULL_HANDLE;
        return;
    }
    VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    res = GLISK_VK("vkAllocateCommandBuffers", vkAllocateCommandBuffers(device->vk, &allocateInfo, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkAllocateCommandBuffers", res);
        // begin() and end() test for this value and return. The recording methods do not, so a
        // caller should ask isCreated() before recording.
        vk = VK_NULL_HANDLE;
    }
}

// The buffer is freed before the pool it came from. Neither may still be in use by the GPU.
VulkanCommandList::~VulkanCommandList() {
    if (vk != VK_NULL_HANDLE) vkFreeCommandBuffers(device->vk, commandPool, 1, &vk);
    if (commandPool != VK_NULL_HANDLE) vkDestroyCommandPool(device->vk, commandPool, nullptr);
}

// The reset drops the commands of the previous recording, so the GPU must have finished with that
// submission before this is called.
void VulkanCommandList::begin() {
    if (vk == VK_NULL_HANDLE) return;
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // Each recording may be submitted once; another submit needs a new begin() and a new
    // recording.
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkResult res = GLISK_VK("vkBeginCommandBuffer", vkBeginCommandBuffer(vk, &info));
    if (res != VK_SUCCESS) printVkFailure("vkBeginCommandBuffer", res);
}

// Finishes the recording and forgets the tracked state. Bindings do not carry over to a new
// recording in Vulkan, so the framebuffer and pipeline layouts have to be set again after the next
// begin().
void VulkanCommandList::end() {
    if (vk == VK_NULL_HANDLE) return;
    // A command buffer cannot be ended while a render pass is open.
    endActiveRenderPass();
    VkResult res = GLISK_VK("vkEndCommandBuffer", vkEndCommandBuffer(vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkEndCommandBuffer", res);
        return;
    }
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
}

// Opens the target's pass on demand. setFramebuffer() just stores the target; the first draw or
// clear comes through here, and later ones find activeRenderPass set and continue in the same
// pass. Without a target nothing is begun.
void VulkanCommandList::checkActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE || targetFramebuffer == nullptr) return;
    VkRenderPassBeginInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    info.renderPass = targetFramebuffer->renderPass;
    info.framebuffer = targetFramebuffer->vk;
    // The area covers the whole framebuffer. No clear values are supplied, because the attachments
    // are loaded and clears are separate commands.
    info.renderArea = {{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}};
    vkCmdBeginRenderPass(vk, &info, VK_SUBPASS_CONTENTS_INLINE);
    // The stored handle doubles as the mark that a pass is open, which endActiveRenderPass()
    // tests.
    activeRenderPass = targetFramebuffer->renderPass;
}

// Called ahead of commands that Vulkan does not allow inside a pass, such as copies. It does
// nothing when no pass is open, and it leaves targetFramebuffer set, so the next draw reopens the
// same target.
void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass == VK_NULL_HANDLE) return;
    vkCmdEndRenderPass(vk);
    activeRenderPass = VK_NULL_HANDLE;
}

// Records a single vkCmdPipelineBarrier for the whole batch. The old layout and source stages come
// from what the last call stored in each resource, and the new ones are stored back, so callers
// name just the new state. This tracking happens while recording, not on the GPU, so lists that
// share a resource must be submitted in the order they were recorded.
void VulkanCommandList::barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                                 const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) {
    // Returning before the pass is ended keeps an empty call from splitting the current pass in
    // two.
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) return;
    endActiveRenderPass();
    const bool geometry = device->capabilities.geometryShader;
    const bool raytracing = device->capabilities.raytracing;
    // TOP_OF_PIPE adds no wait of its own but keeps the mask from being zero. The loops add the
    // stages in which each resource was last used.
    VkPipelineStageFlags sourceStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    // Broad read and write access on both sides covers whatever the stages do, which is why
    // callers pass stages but no access masks.
    const VkAccessFlags access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

    t_bufferBarriers.clear();
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        VulkanBuffer* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        if (buffer == nullptr) continue;
        VkBufferMemoryBarrier b = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        b.srcAccessMask = access;
        b.dstAccessMask = access;
        // IGNORED on both sides means that no queue family ownership transfer takes place.
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.buffer = buffer->vk;
        b.offset = 0;
        b.size = buffer->desc.size;
        t_bufferBarriers.push_back(b);
        // The old stages must be read before the next line replaces them; otherwise the barrier
        // would wait on the coming use instead of the past one.
        sourceStages |= vulkanSourceStages(buffer->barrierStages, geometry, raytracing);
        buffer->barrierStages = stages;
    }

    t_imageBarriers.clear();
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        VulkanTexture* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        if (texture == nullptr) continue;
        VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.srcAccessMask = access;
        b.dstAccessMask = access;
        // The tracked layout has to be the one the image is really in. Code that changes an
        // image's layout elsewhere must update textureLayout as well.
        b.oldLayout = toVk(texture->textureLayout);
        b.newLayout = toVk(textureBarriers[i].layout);
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = texture->vk;
        // One layout is tracked for the whole texture, so the range takes in every mip level and
        // array layer. Moving a single level would make textureLayout untrue for the others.
        b.subresourceRange = {texture->barrierAspect(), 0, texture->desc.mipLevels, 0, texture->desc.arraySize};
        t_imageBarriers.push_back(b);
        sourceStages |= vulkanSourceStages(texture->barrierStages, geometry, raytracing);
        // Written after oldLayout was taken from it. Copies and resolves recorded later pass this
        // field to Vulkan as the image's current layout.
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }

    // One destination mask serves the batch, so stages must cover the next use of each resource in
    // the call.
    const VkPipelineStageFlags destinationStages = vulkanDestinationStages(stages, geometry, raytracing);
    vkCmdPipelineBarrier(vk, sourceStages, destinationStages, 0, 0, nullptr, uint32_t(t_bufferBarriers.size()),
                         t_bufferBarriers.data(), uint32_t(t_imageBarriers.size()), t_imageBarriers.data());
}

// Vulkan allows dispatches only outside a render pass, and this call does not end one; barriers(),
// the copies and setFramebuffer() do.
void VulkanCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) { vkCmdDispatch(vk, x, y, z); }

void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& groups) {
    // The groups all lie in one shader binding table buffer, so their addresses are offsets from
    // this base.
    const uint64_t base =
        shaderBindingTable.ref != nullptr ? shaderBindingTable.ref->getDeviceAddress() + shaderBindingTable.offset : 0;
    // Turns one group into an address region. With startOffset 256, stride 64 and startIndex 2 the
    // address is base + 256 + 128 = base + 384. Widening the stride first keeps the product from
    // wrapping at 32 bits. A group of size 0 gives an all-zero region, which stands for a group
    // that is not used.
    auto region = [base](const RenderShaderBindingGroupInfo& info, bool raygen) {
        VkStridedDeviceAddressRegionKHR r = {};
        if (info.size == 0) return r;
        r.deviceAddress = base + info.startOffset + uint64_t(info.stride) * info.startIndex;
        r.stride = info.stride;
        // Vulkan requires the ray generation region to hold exactly one record, with size equal to
        // stride.
        r.size = raygen ? info.stride : info.size;
        return r;
    };
    const VkStridedDeviceAddressRegionKHR raygen = region(groups.rayGen, true);
    const VkStridedDeviceAddressRegionKHR miss = region(groups.miss, false);
    const VkStridedDeviceAddressRegionKHR hit = region(groups.hitGroup, false);
    const VkStridedDeviceAddressRegionKHR callable = region(groups.callable, false);
    vkCmdTraceRaysKHR(vk, &raygen, &miss, &hit, &callable, width, height, depth);
}

// A draw must be inside a pass, so the pass is opened first if none is active, for example after a
// barrier or copy ended it.
void VulkanCommandList::drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                                      uint32_t firstInstance) {
    checkActiveRenderPass();
    vkCmdDraw(vk, vertexCount, instanceCount, firstVertex, firstInstance);
}

// firstIndex counts indices, not bytes, from the offset given to setIndexBuffer(). baseVertex is
// signed and is added to each index read.
void VulkanCommandList::drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                                             uint32_t firstInstance) {
    checkActiveRenderPass();
    vkCmdDrawIndexed(vk, indexCount, instanceCount, firstIndex, baseVertex, firstInstance);
}

// The bind point follows the pipeline's own type. Vulkan keeps one bound pipeline per bind point,
// so setting a compute pipeline leaves the graphics one in place. When the call returns early, the
// pipeline bound before stays in effect.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    const VulkanPipeline* p = static_cast<const VulkanPipeline*>(pipeline);
    if (p == nullptr || p->vk == VK_NULL_HANDLE) return; // a failed pipeline binds nothing
    switch (p->type) {
    case RenderPipelineType::COMPUTE: vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE, p->vk); break;
    case RenderPipelineType::GRAPHICS: vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, p->vk); break;
    case RenderPipelineType::RAYTRACING: vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, p->vk); break;
    default: break;
    }
}

// Records no command; the layout is remembered for the compute push constants and descriptor sets
// that follow, which are dropped while it is null. Graphics and ray tracing keep layouts of their
// own in the same way, so the three kinds do not disturb each other.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* layout) {
    activeComputePipelineLayout = static_cast<const VulkanPipelineLayout*>(layout);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* layout) {
    activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(layout);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* layout) {
    activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(layout);
}

// Shared by the three public setters, which differ in the layout and the stages they pass. A
// missing layout or an index past its ranges records nothing.
void VulkanCommandList::pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags kindStages, uint32_t rangeIndex,
                                      const void* data, uint32_t offset, uint32_t size) {
    if (layout == nullptr || rangeIndex >= layout->pushConstantRanges.size()) return;
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    // offset counts from the start of the range: a range at byte 16 with offset 4 writes from byte
    // 20. Size 0 stands for the whole range and so belongs with offset 0. The mask keeps those
    // stages of the range that belong to the caller's kind of pipeline.
    vkCmdPushConstants(vk, layout->vk, range.stageFlags & kindStages, range.offset + offset, size != 0 ? size : range.size, data);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    pushConstants(activeComputePipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    pushConstants(activeGraphicsPipelineLayout, VK_SHADER_STAGE_ALL_GRAPHICS, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    // Lists the ray tracing stages a range may name; pushConstants() narrows them to the ones the
    // range declares.
    const VkShaderStageFlags stages = VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR |
                                      VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR |
                                      VK_SHADER_STAGE_INTERSECTION_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    pushConstants(activeRaytracingPipelineLayout, stages, rangeIndex, data, offset, size);
}

// Needs the layout for the same bind point to be set beforehand. If the layout or the set is null
// nothing is recorded, and whatever was bound at setIndex stays.
void VulkanCommandList::bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                                          RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    if (layout == nullptr || descriptorSet == nullptr) return;
    const VkDescriptorSet set = static_cast<VulkanDescriptorSet*>(descriptorSet)->vk;
    // Binds one set and passes no dynamic offsets, which fits sets without dynamic buffer
    // descriptors.
    vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &set, 0, nullptr);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    // A null view leaves the earlier index buffer bound.
    if (view == nullptr) return;
    const VkBuffer buffer = view->buffer.ref != nullptr ? static_cast<const VulkanBuffer*>(view->buffer.ref)->vk : VK_NULL_HANDLE;
    vkCmdBindIndexBuffer(vk, buffer, view->buffer.offset, toVkIndexType(view->format));
}

// View i goes to slot startSlot + i, with its buffer and offset at the same position in both
// arrays. The input slots are not read, as this Vulkan call takes no strides.
void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot*) {
    if (views == nullptr || viewCount == 0) return;
    t_vertexBuffers.clear();
    t_vertexOffsets.clear();
    for (uint32_t i = 0; i < viewCount; i++) {
        // An empty slot keeps the null handle where the device supports null descriptors.
        // Elsewhere the device's nullBuffer takes its place, because without that feature Vulkan
        // does not accept a null vertex buffer.
        VkBuffer buffer = VK_NULL_HANDLE;
        if (views[i].buffer.ref != nullptr) {
            buffer = static_cast<const VulkanBuffer*>(views[i].buffer.ref)->vk;
        } else if (!device->nullDescriptorSupported && device->nullBuffer) {
            buffer = static_cast<const VulkanBuffer*>(device->nullBuffer.get())->vk;
        }
        t_vertexBuffers.push_back(buffer);
        t_vertexOffsets.push_back(views[i].buffer.offset);
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, t_vertexBuffers.data(), t_vertexOffsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    // Backs the pointer cast below. It compares sizes only, so the fields must also keep the order
    // x, y, width, height, minDepth, maxDepth.
    static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
    if (count == 0) return;
    if (count < 2) {
        vkCmdSetViewport(vk, 0, 1, reinterpret_cast<const VkViewport*>(viewports));
        return;
    }
    // Several viewports are copied field by field, which does not depend on the two structures
    // having the same layout.
    t_viewports.clear();
    for (uint32_t i = 0; i < count; i++) {
        const RenderViewport& v = viewports[i];
        t_viewports.push_back({v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth});
    }
    vkCmdSetViewport(vk, 0, count, t_viewports.data());
}

// Rectangles are clipped to the framebuffer that is the target at this moment. Call
// setFramebuffer() first, since a later change of target does not clip them again.
void VulkanCommandList::setScissors(const RenderRect* rects, uint32_t count) {
    if (count == 0) return;
    const int32_t w = targetFramebuffer != nullptr ? int32_t(targetFramebuffer->width) : kNoFramebufferExtent;
    const int32_t h = targetFramebuffer != nullptr ? int32_t(targetFramebuffer->height) : kNoFramebufferExtent;
    if (count < 2) {
        const VkRect2D rect = vulkanClipRect(rects[0], w, h);
        vkCmdSetScissor(vk, 0, 1, &rect);
        return;
    }
    t_scissors.clear();
    for (uint32_t i = 0; i < count; i++)
        t_scissors.push_back(vulkanClipRect(rects[i], w, h));
    vkCmdSetScissor(vk, 0, count, t_scissors.data());
}

// The open pass belongs to the old target, so it is ended before the new one is stored. Null is
// accepted and means no target: clears then return early and draws open no pass. Setting the same
// framebuffer again also ends the pass, but its contents are kept.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

// Has an effect only with pipelines that enable depth bias and declare it as dynamic state.
void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

namespace {

// Fills t_clearRects; false when nothing remains to clear.
bool buildClearRects(const VulkanFramebuffer* framebuffer, const RenderRect* rects, uint32_t count) {
    const int32_t w = framebuffer != nullptr ? int32_t(framebuffer->width) : kNoFramebufferExtent;
    const int32_t h = framebuffer != nullptr ? int32_t(framebuffer->height) : kNoFramebufferExtent;
    t_clearRects.clear();
    // No rectangles means the whole framebuffer. The trailing 0 and 1 select array layer 0 and a
    // count of one layer.
    if (count == 0) {
        t_clearRects.push_back({{{0, 0}, {uint32_t(w), uint32_t(h)}}, 0, 1});
        return true;
    }
    for (uint32_t i = 0; i < count; i++) {
        const VkRect2D rect = vulkanClipRect(rects[i], w, h);
        // Vulkan does not accept a clear rectangle without area, so a clipped result of, say, 0 by
        // 50 is left out.
        if (rect.extent.width == 0 || rect.extent.height == 0) continue;
        t_clearRects.push_back({rect, 0, 1});
    }
    // False when clipping removed all the given rectangles; the callers then skip the clear, which
    // needs at least one.
    return !t_clearRects.empty();
}

} // namespace

// Clears with a command inside the pass, since the pass itself loads its attachments. That also
// makes clearing just some rectangles possible. Without a target framebuffer the call does
// nothing.
void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects,
                                   uint32_t clearRectsCount) {
    if (targetFramebuffer == nullptr) return;
    // vkCmdClearAttachments is valid only inside a pass. The pass is opened before the rectangles
    // are examined, so it stays open even if nothing is left to clear.
    checkActiveRenderPass();
    if (!buildClearRects(targetFramebuffer, clearRects, clearRectsCount)) return;
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // Counts the colour references of the subpass, which the framebuffer constructor numbers from
    // 0 in the order of its description.
    attachment.colorAttachment = attachmentIndex;
    // Fills the float member of the clear union, so the colour is meant for float and normalised
    // formats.
    attachment.clearValue.color = {{color.r, color.g, color.b, color.a}};
    vkCmdClearAttachments(vk, 1, &attachment, uint32_t(t_clearRects.size()), t_clearRects.data());
}

// Depth and stencil can be cleared apart or together; with neither requested the call returns
// before it opens a pass. The framebuffer must not use read-only depth, because a clear writes to
// the attachment.
void VulkanCommandList::clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                   const RenderRect* clearRects, uint32_t clearRectsCount) {
    if (targetFramebuffer == nullptr || (!clearDepth && !clearStencil)) return;
    checkActiveRenderPass();
    if (!buildClearRects(targetFramebuffer, clearRects, clearRectsCount)) return;
    VkClearAttachment attachment = {};
    // Vulkan reads just the values whose aspect is named here, so stencilValue does not matter
    // when depth alone is cleared.
    attachment.aspectMask = (clearDepth ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) | (clearStencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    attachment.clearValue.depthStencil = {depthValue, stencilValue};
    vkCmdClearAttachments(vk, 1, &attachment, uint32_t(t_clearRects.size()), t_clearRects.data());
}

// Copies are not allowed inside a pass, so an open one is ended first. Both references must hold a
// buffer, as they are dereferenced without a test.
void VulkanCommandList::copyBufferRegion(RenderBufferReference dst, RenderBufferReference src, uint64_t size) {
    endActiveRenderPass();
    // VkBufferCopy lists the source offset first, the reverse of this method's parameter order.
    const VkBufferCopy region = {src.offset, dst.offset, size};
    vkCmdCopyBuffer(vk, static_cast<const VulkanBuffer*>(src.ref)->vk, static_cast<const VulkanBuffer*>(dst.ref)->vk, 1, &region);
}

namespace {

// The buffer-image side of a copy between a buffer footprint and one texture subresource. Rows and
// image height are counted in whole blocks for block-compressed textures.
VkBufferImageCopy footprintRegion(const RenderTextureCopyLocation& footprint, const VulkanTexture* texture,
                                  const RenderTextureCopyLocation& subresource) {
    const auto& f = footprint.placedFootprint;
    VkBufferImageCopy region = {};
    region.bufferOffset = f.offset;
    region.bufferRowLength = vulkanCopyRowUnits(f.rowWidth, texture->desc.format);
    region.bufferImageHeight = vulkanCopyRowUnits(f.height, texture->desc.format);
    // Mip level and array layer come from the texture side of the copy, while the footprint
    // describes the buffer side. One layer is copied per call.
    region.imageSubresource = {texture->barrierAspect(), subresource.subresource.index, subresource.subresource.arrayIndex, 1};
    // The footprint's full size is the default; copyTextureRegion() replaces it when a source box
    // narrows a readback.
    region.imageExtent = {f.width, f.height, f.depth};
    return region;
}

// The far edges are exclusive: left 4 and right 12 give a width of 8. A far edge must not lie
// below its near edge, or the cast would turn the negative difference into a huge extent.
VkExtent3D boxExtent(const RenderBox& box) {
    return {uint32_t(box.right - box.left), uint32_t(box.bottom - box.top), uint32_t(box.back - box.front)};
}

} // namespace

// The two location types choose the command: buffer to image, image to buffer, or image to image
// for any other pairing, which therefore needs a texture on both sides. Layouts are passed as
// tracked, so barriers() must have moved the textures to copy layouts beforehand.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                          uint32_t dstZ, const RenderBox* srcBox) {
    endActiveRenderPass();
    if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE && srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const VulkanTexture* dst = static_cast<const VulkanTexture*>(dstLocation.texture);
        // The destination texture supplies the format and aspect, the footprint the buffer layout
        // and the size. In this direction srcBox is not read.
        VkBufferImageCopy region = footprintRegion(srcLocation, dst, dstLocation);
        region.imageOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
        vkCmdCopyBufferToImage(vk, static_cast<const VulkanBuffer*>(srcLocation.buffer)->vk, dst->vk, toVk(dst->textureLayout), 1,
                               &region);
        return;
    }
    if (dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT && srcLocation.type == RenderTextureCopyType::SUBRESOURCE) {
        // Reading a texture back into a buffer image.
        const VulkanTexture* src = static_cast<const VulkanTexture*>(srcLocation.texture);
        VkBufferImageCopy region = footprintRegion(dstLocation, src, srcLocation);
        // The box changes the image side only. Row length and image height still come from the
        // footprint, so the rows keep the footprint's spacing in the buffer.
        if (srcBox != nullptr) {
            region.imageOffset = {srcBox->left, srcBox->top, srcBox->front};
            region.imageExtent = boxExtent(*srcBox);
        }
        vkCmdCopyImageToBuffer(vk, src->vk, toVk(src->textureLayout), static_cast<const VulkanBuffer*>(dstLocation.buffer)->vk, 1,
                               &region);
        return;
    }
    const VulkanTexture* dst = static_cast<const VulkanTexture*>(dstLocation.texture);
    const VulkanTexture* src = static_cast<const VulkanTexture*>(srcLocation.texture);
    VkImageCopy region = {};
    region.srcSubresource = {src->barrierAspect(), srcLocation.subresource.index, srcLocation.subresource.arrayIndex, 1};
    region.dstSubresource = {dst->barrierAspect(), dstLocation.subresource.index, dstLocation.subresource.arrayIndex, 1};
    // The destination position applies to the target image alone; the source position comes from
    // srcBox, or is the origin without one.
    region.dstOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
    if (srcBox != nullptr) {
        region.srcOffset = {srcBox->left, srcBox->top, srcBox->front};
        region.extent = boxExtent(*srcBox);
    } else {
        region.extent = {src->desc.width, src->desc.height, src->desc.depth};
    }
    vkCmdCopyImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), 1, &region);
}

// The size is taken from the destination, so a 256-byte destination needs a source of at least 256
// bytes.
void VulkanCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    endActiveRenderPass();
    const VulkanBuffer* dst = static_cast<const VulkanBuffer*>(dstBuffer);
    const VulkanBuffer* src = static_cast<const VulkanBuffer*>(srcBuffer);
    const VkBufferCopy region = {0, 0, dst->desc.size};
    vkCmdCopyBuffer(vk, src->vk, dst->vk, 1, &region);
}

// Copies array layer 0 of each mip level of the destination, one region per level in a single
// command. The source must have at least as many levels, and levels large enough for these
// extents.
void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    endActiveRenderPass();
    const VulkanTexture* dst = static_cast<const VulkanTexture*>(dstTexture);
    const VulkanTexture* src = static_cast<const VulkanTexture*>(srcTexture);
    t_imageCopies.clear();
    for (uint32_t level = 0; level < dst->desc.mipLevels; level++) {
        VkImageCopy region = {};
        region.srcSubresource = {src->barrierAspect(), level, 0, 1};
        region.dstSubresource = {dst->barrierAspect(), level, 0, 1};
        // A 256 by 64 texture gives 32 by 8 at level 3 and 2 by 1 at level 7, where the height
        // would otherwise shift to 0.
        region.extent = {mipExtent(dst->desc.width, level), mipExtent(dst->desc.height, level),
                         mipExtent(dst->desc.depth, level)};
        t_imageCopies.push_back(region);
    }
    vkCmdCopyImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), uint32_t(t_imageCopies.size()),
                   t_imageCopies.data());
}

// A whole-texture resolve is the region resolve at destination 0, 0 without a source rectangle.
void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

// Builds the resolve regions and records them in one command from a multisampled source to a
// single-sampled destination. vkCmdResolveImage works on colour images, so depth textures do not
// belong here. As with copies, the layouts must have been set through barriers().
void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect, RenderResolveMode) {
    const VulkanTexture* dst = static_cast<const VulkanTexture*>(dstTexture);
    const VulkanTexture* src = static_cast<const VulkanTexture*>(srcTexture);
    t_imageResolves.clear();
    for (uint32_t level = 0; level < dst->desc.mipLevels; level++) {
        VkImageResolve region = {};
        region.srcSubresource = {src->barrierAspect(), level, 0, 1};
        region.dstSubresource = {dst->barrierAspect(), level, 0, 1};
        region.dstOffset = {int32_t(dstX), int32_t(dstY), 0};
        if (srcRect != nullptr) {
            region.srcOffset = {srcRect->left, srcRect->top, 0};
            // The right and bottom edges are exclusive: left 10 and right 50 give a width of 40,
            // written from dstX onwards.
            region.extent = {uint32_t(srcRect->right - srcRect->left), uint32_t(srcRect->bottom - srcRect->top), dst->desc.depth};
        } else {
            region.extent = {dst->desc.width, dst->desc.height, dst->desc.depth};
        }
        t_imageResolves.push_back(region);
    }
    vkCmdResolveImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), uint32_t(t_imageResolves.size()),
                      t_imageResolves.data());
}

void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer, const RenderBottomLevelASBuildInfo& buildInfo) {
    VkAccelerationStructureBuildGeometryInfoKHR info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    // A full build rather than an update, so no source structure is filled in.
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.flags = (buildInfo.preferFastTrace ? VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR : 0) |
                 (buildInfo.preferFastBuild ? VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR : 0);
    info.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    info.geometryCount = buildInfo.meshCount;
    // buildData must already hold meshCount consecutive VkAccelerationStructureGeometryKHR
    // structures; the cast takes its bytes as they are, without a check.
    info.pGeometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    // The scratch reference must hold a buffer. Its memory is used when the GPU runs the build, so
    // it must stay alive and not be shared with an overlapping build.
    info.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    VkAccelerationStructureBuildRangeInfoKHR range = {};
    range.primitiveCount = buildInfo.primitiveCount;
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &info, &ranges);
}

// The input is a single geometry whose elements are instances in a buffer. No barrier is recorded
// here, so builds of the bottom-level structures that the instances refer to must be made visible
// by one recorded before this call.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR};
    // VK_FALSE says the buffer holds the instance structures themselves, one after another, and
    // not a list of their addresses.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    // The GPU reads the instances when the build runs, so the buffer must keep its contents until
    // then.
    geometry.geometry.instances.data.deviceAddress = instancesBuffer.ref->getDeviceAddress() + instancesBuffer.offset;
    VkAccelerationStructureBuildGeometryInfoKHR info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.flags = (buildInfo.preferFastTrace ? VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR : 0) |
                 (buildInfo.preferFastBuild ? VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR : 0);
    info.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    info.geometryCount = 1;
    info.pGeometries = &geometry;
    info.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    VkAccelerationStructureBuildRangeInfoKHR range = {};
    // For an instance geometry Vulkan counts each instance as one primitive.
    range.primitiveCount = buildInfo.instanceCount;
    // Vulkan expects, for each structure, a pointer to an array with one range per geometry. With
    // one structure and one geometry, a pointer to a single range is enough.
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &info, &ranges);
}

// A query has to be reset before writeTimestamp() writes it again. Vulkan allows the reset only
// outside a render pass.
void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t first, uint32_t count) {
    vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, first, count);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t index) {
    // The bottom-of-pipe stage delays the write until earlier commands have finished, so the
    // difference between two timestamps covers the work recorded between them.
    // VulkanQueryPool::queryResults() later reads the ticks back.
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, static_cast<const VulkanQueryPool*>(queryPool)->vk, index);
}

} // namespace glisk
