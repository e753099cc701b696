// Builders that assemble descriptor-set and pipeline-layout descriptions with storage that stays
// put while more is added. The descriptions they yield stay valid while the builder lives and is
// not begun again. Thread: the owner's.
#pragma once

#include <cassert>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "glisk/render_interface.h"

namespace glisk {

// Collects descriptor ranges and layout parts in growable containers, then publishes them as plain
// pointer-and-count descriptions. Each of the two builders runs in the same order: begin() empties
// it, the add methods append, end() fills in the description, and create() hands that to a device.
// Pointers into the vectors are taken in end() and not earlier, because a later push_back may move
// the elements. A finished set can be fed to the layout builder, which copies its ranges, so one
// set description can serve both a descriptor set and a layout.
struct RenderDescriptorSetBuilder {
    std::vector<RenderDescriptorRange> descriptorRanges;
    // Backing storage for the immutable sampler arrays. Adding a list node leaves the others in
    // place, so the data() pointers already stored in ranges stay good.
    std::list<std::vector<const RenderSampler*>> samplerPointerVectorList;
    RenderDescriptorSetDesc descriptorSetDesc;
    // Sum of the counts added so far, which is also the first index of the next range. It is
    // independent of the binding numbers.
    uint32_t descriptorIndex = 0;
    // True between begin() and end(). It is checked by assert alone, so a build with NDEBUG does
    // not enforce the order.
    bool open = false;

    RenderDescriptorSetBuilder() = default;
    // A copy's description and ranges would still point into the source's storage. Declaring these
    // also leaves the builder without move operations.
    RenderDescriptorSetBuilder(const RenderDescriptorSetBuilder&) = delete;
    RenderDescriptorSetBuilder& operator=(const RenderDescriptorSetBuilder&) = delete;
    virtual ~RenderDescriptorSetBuilder() {}

    // For builders owned through a pointer of this type.
    static void destroy(RenderDescriptorSetBuilder* builder) { delete builder; }

    // Clearing the lists invalidates the arrays that an earlier description, or a copy of it,
    // points to. Sets that still have to be created from it must be created first.
    void begin() {
        descriptorRanges.clear();
        samplerPointerVectorList.clear();
        descriptorSetDesc = RenderDescriptorSetDesc();
        descriptorIndex = 0;
        open = true;
    }

    // Each add returns the index of the range's first descriptor within the set.
    uint32_t addConstantBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::CONSTANT_BUFFER, binding, count);
    }
    uint32_t addFormattedBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::FORMATTED_BUFFER, binding, count);
    }
    uint32_t addReadWriteFormattedBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, binding, count);
    }
    uint32_t addTexture(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::TEXTURE, binding, count);
    }
    uint32_t addReadWriteTexture(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_TEXTURE, binding, count);
    }
    uint32_t addSampler(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::SAMPLER, binding, count);
    }
    uint32_t addStructuredBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::STRUCTURED_BUFFER, binding, count);
    }
    uint32_t addReadWriteStructuredBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, binding, count);
    }
    uint32_t addByteAddressBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, binding, count);
    }
    uint32_t addReadWriteByteAddressBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, binding, count);
    }
    uint32_t addAccelerationStructure(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::ACCELERATION_STRUCTURE, binding, count);
    }

    // Copies the pointer array but not the samplers, so the caller's array may go after the call
    // while the samplers themselves must remain. The array must hold at least count entries.
    uint32_t addImmutableSampler(uint32_t binding, const RenderSampler* const* samplers, uint32_t count = 1) {
        assert(open && "begin() the builder before adding ranges");
        std::vector<const RenderSampler*>& copy = samplerPointerVectorList.emplace_back(samplers, samplers + count);
        RenderDescriptorRange range;
        range.type = RenderDescriptorRangeType::SAMPLER;
        range.count = count;
        range.binding = binding;
        range.immutableSampler = copy.data();
        return appendRange(range);
    }

    // Leaves immutableSampler null, which is how addDescriptorSet tells an ordinary range from one
    // with fixed samplers.
    uint32_t addRange(RenderDescriptorRangeType type, uint32_t binding, uint32_t count) {
        assert(open && "begin() the builder before adding ranges");
        RenderDescriptorRange range;
        range.type = type;
        range.count = count;
        range.binding = binding;
        return appendRange(range);
    }

    // Publishes the collected ranges. The two boundless values are passed on as given, and neither
    // alters descriptorIndex or the count stored in the last range.
    void end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0) {
        assert(open && "end() without begin()");
        // data() of an empty vector may be non-null, as after clear(), so the empty case is set to
        // null explicitly.
        descriptorSetDesc.descriptorRanges = descriptorRanges.empty() ? nullptr : descriptorRanges.data();
        descriptorSetDesc.descriptorRangesCount = uint32_t(descriptorRanges.size());
        descriptorSetDesc.lastRangeIsBoundless = lastRangeIsBoundless;
        descriptorSetDesc.boundlessRangeSize = boundlessRangeSize;
        open = false;
    }

    // Changes nothing in the builder, so several sets can be created from one finished
    // description.
    std::unique_ptr<RenderDescriptorSet> create(RenderDevice* device) const {
        assert(!open && "end() the builder before creating sets");
        return device->createDescriptorSet(descriptorSetDesc);
    }

private:
    // Returns the index from before the count is added. Ranges with counts 4, 1 and 2 return 0, 4
    // and 5, and leave descriptorIndex at 7.
    uint32_t appendRange(const RenderDescriptorRange& range) {
        descriptorRanges.push_back(range);
        const uint32_t first = descriptorIndex;
        descriptorIndex += range.count;
        return first;
    }
};

// Flattens the ranges of all its sets into one vector and remembers where each set starts. Set
// pointers are only worked out in end(), once that vector has stopped growing.
struct RenderPipelineLayoutBuilder {
    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::vector<RenderDescriptorRange> descriptorRanges;
    std::vector<RenderDescriptorSetDesc> descriptorSetDescs;
    // Parallel to descriptorSetDescs: the position in descriptorRanges of each set's first range.
    // Sets with 3 and 2 ranges give 0 and 3.
    std::vector<uint32_t> descriptorRangeIndexPerSet;
    std::vector<RenderRootDescriptorDesc> rootDescriptorDescs;
    std::list<std::vector<const RenderSampler*>> samplerPointerVectorList;
    RenderPipelineLayoutDesc layoutDesc;
    bool isLocal = false;
    bool allowInputLayout = false;
    bool open = false;

    RenderPipelineLayoutBuilder() = default;
    // As with the set builder, a copied layoutDesc would point into the source's vectors.
    RenderPipelineLayoutBuilder(const RenderPipelineLayoutBuilder&) = delete;
    RenderPipelineLayoutBuilder& operator=(const RenderPipelineLayoutBuilder&) = delete;
    ~RenderPipelineLayoutBuilder() {}

    // The parameters hide the members of the same name, hence this-> in the assignments below.
    void begin(bool isLocal = false, bool allowInputLayout = false) {
        pushConstantRanges.clear();
        descriptorRanges.clear();
        descriptorSetDescs.clear();
        descriptorRangeIndexPerSet.clear();
        rootDescriptorDescs.clear();
        samplerPointerVectorList.clear();
        layoutDesc = RenderPipelineLayoutDesc();
        this->isLocal = isLocal;
        this->allowInputLayout = allowInputLayout;
        open = true;
    }

    // Ranges are kept in call order, with no check for overlap or duplicates.
    void addPushConstant(uint32_t binding, uint32_t set, uint32_t offset, uint32_t size, uint32_t stageFlags) {
        assert(open && "begin() the builder before adding push constants");
        RenderPushConstantRange range;
        range.binding = binding;
        range.set = set;
        range.offset = offset;
        range.size = size;
        range.stageFlags = stageFlags;
        pushConstantRanges.push_back(range);
    }

    // Copies the set description with its ranges and immutable samplers; returns the set index.
    uint32_t addDescriptorSet(const RenderDescriptorSetDesc& desc) {
        assert(open && "begin() the builder before adding descriptor sets");
        // Must come before the loop appends: the size at this moment is the index of the set's
        // first range.
        descriptorRangeIndexPerSet.push_back(uint32_t(descriptorRanges.size()));
        // This copy still holds the caller's range pointer until end() replaces it.
        descriptorSetDescs.push_back(desc);
        for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
            // Taken by value so that the sampler pointer can be redirected without touching the
            // caller's array.
            RenderDescriptorRange range = desc.descriptorRanges[i];
            if (range.immutableSampler != nullptr) {
                std::vector<const RenderSampler*>& copy =
                    samplerPointerVectorList.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
                range.immutableSampler = copy.data();
            }
            descriptorRanges.push_back(range);
        }
        return uint32_t(descriptorSetDescs.size() - 1);
    }

    // The builder must have been ended: until then its description is the empty one left by
    // begin(), and a set without ranges would be added.
    uint32_t addDescriptorSet(const RenderDescriptorSetBuilder& builder) { return addDescriptorSet(builder.descriptorSetDesc); }

    void addRootDescriptor(uint32_t shaderRegister, uint32_t registerSpace, RenderRootDescriptorType type) {
        assert(open && "begin() the builder before adding root descriptors");
        RenderRootDescriptorDesc desc;
        desc.shaderRegister = shaderRegister;
        desc.registerSpace = registerSpace;
        desc.type = type;
        rootDescriptorDescs.push_back(desc);
    }

    // Resolves the inner pointers first and then the outer ones. Any add after this could move a
    // vector and leave layoutDesc pointing at freed memory, so a new begin() is needed before
    // adding more.
    void end() {
        assert(open && "end() without begin()");
        for (size_t i = 0; i < descriptorSetDescs.size(); i++) {
            // With start indices 0 and 3, the second set points at data() + 3. A set without
            // ranges gets null, since its start index may be one past the end.
            descriptorSetDescs[i].descriptorRanges = descriptorSetDescs[i].descriptorRangesCount > 0
                                                         ? descriptorRanges.data() + descriptorRangeIndexPerSet[i]
                                                         : nullptr;
        }
        layoutDesc.pushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
        layoutDesc.pushConstantRangesCount = uint32_t(pushConstantRanges.size());
        layoutDesc.descriptorSetDescs = descriptorSetDescs.empty() ? nullptr : descriptorSetDescs.data();
        layoutDesc.descriptorSetDescsCount = uint32_t(descriptorSetDescs.size());
        layoutDesc.rootDescriptorDescs = rootDescriptorDescs.empty() ? nullptr : rootDescriptorDescs.data();
        layoutDesc.rootDescriptorDescsCount = uint32_t(rootDescriptorDescs.size());
        layoutDesc.isLocal = isLocal;
        layoutDesc.allowInputLayout = allowInputLayout;
        open = false;
    }

    // The description refers to this builder's storage, so the builder must live at least until
    // the call returns.
    std::unique_ptr<RenderPipelineLayout> create(RenderDevice* device) const {
        assert(!open && "end() the builder before creating the layout");
        return device->createPipelineLayout(layoutDesc);
    }
};

} // namespace glisk
