// A workload's draw data reaching its GPU buffers through the frame services' upload seam
// (read back and compared with the CPU arrays, with each slot's flags and views), and the
// growth of the processed vertex buffers.
#include <cstring>
#include <type_traits>

#include "glisk/render_counters.h"
#include "glisk/vulkan/render_vulkan.h"
#include "gpu_test_support.h"
#include "vosk/gpu/draw_buffers.h"

namespace {

using glisk::RenderBufferFlag;
using Vosk::DrawBuffers;
using Vosk::DrawData;
using vosk_gpu_test::GpuTest;

// Resizes to n elements and gives every byte a value of its own.
template <class T>
void fill(std::vector<T>& v, std::size_t n, std::uint8_t seed) {
    // Writing through a byte pointer is only defined for trivially copyable element types, so
    // another type is stopped at compile time.
    static_assert(std::is_trivially_copyable_v<T>);
    v.resize(n);
    auto* p = reinterpret_cast<std::uint8_t*>(v.data());
    for (std::size_t i = 0; i < n * sizeof(T); i++) {
        // The cast wraps at 256, and because 13 is odd the sequence repeats only after 256 bytes:
        // seed 1 gives 1, 14, 27 and so on. A value depends on the seed and the byte position
        // alone, so filling a longer array with the same seed leaves its earlier part unchanged.
        p[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
}

// Flattens an array of any element type to bytes, so that a single comparison serves every slot.
// An empty vector gives an empty result.
template <class T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
    return std::vector<std::uint8_t>(p, p + v.size() * sizeof(T));
}

// Ties one CPU array to its GPU slot. `flags` is the exact set of buffer flags expected, before
// the ray tracing flag that checkSlots may add, and `views` the exact number of formatted views.
struct SlotRow {
    const char* label;
    DrawBuffers::Slot slot;
    std::vector<std::uint8_t> (*cpu)(const DrawData&);
    std::uint32_t flags;
    std::size_t views;
};

// `name` serves twice, as the failure label and as the DrawData member. The lambda captures
// nothing, so it converts to the plain function pointer in SlotRow, and bytesOf hides the
// differing element types.
#define ROW(name, slotName, flags, views)                                                                                        \
    SlotRow {                                                                                                                    \
#name, DrawBuffers::slotName, [](const DrawData& d) { return bytesOf(d.name); }, flags, views                            \
    }

const std::uint32_t F = RenderBufferFlag::FORMATTED;
const std::uint32_t FS = RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE;
const std::uint32_t S = RenderBufferFlag::STORAGE;

// Each row names its slot, so the order here is free. An array added to the upload needs a row
// here and a line in fillFrame; the slots expected to stay empty are listed by number in
// checkSlots.
const SlotRow slotRows[] = {
    ROW(posFloats, SlotPos, F, 1),
    ROW(velFloats, SlotVel, F, 1),
    ROW(tcFloats, SlotTc, F, 1),
    ROW(tcVelFloats, SlotTcVel, F, 1),
    ROW(normColBytes, SlotNormCol, FS, 2),
    ROW(viewProjIndices, SlotViewProjIndices, FS, 1),
    ROW(worldIndices, SlotWorldIndices, FS, 1),
    ROW(fogIndices, SlotFogIndices, FS, 1),
    ROW(lightIndices, SlotLightIndices, FS, 1),
    ROW(lightCounts, SlotLightCounts, FS, 1),
    ROW(lookAtIndices, SlotLookAtIndices, FS, 1),
    ROW(faceIndices, SlotFaceIndices, RenderBufferFlag::INDEX | RenderBufferFlag::STORAGE, 0),
    ROW(modifyEntries, SlotModifyEntries, F, 1),
    ROW(rdpParams, SlotRdpParams, S, 0),
    ROW(renderParams, SlotRenderParams, S, 0),
    ROW(rdpTiles, SlotRdpTiles, S, 0),
    ROW(rspViewports, SlotRspViewports, S, 0),
    ROW(rspFogs, SlotRspFogs, S, 0),
    ROW(rspLights, SlotRspLights, S, 0),
    ROW(rspLookAts, SlotRspLookAts, S, 0),
    ROW(rawPosFloats, SlotRawPos, RenderBufferFlag::VERTEX, 0),
    ROW(rawTcFloats, SlotRawTc, RenderBufferFlag::VERTEX, 0),
    ROW(rawColFloats, SlotRawCol, RenderBufferFlag::VERTEX, 0),
    ROW(viewProjTransforms, SlotViewProjTransforms, S, 0),
    ROW(worldTransforms, SlotWorldTransforms, S, 0),
};

// Gives each array a seed of its own, so data that lands in the wrong slot shows up as a byte
// mismatch and not only as a wrong size.
void fillFrame(DrawData& d, std::size_t vertices, std::uint8_t seed) {
    // The factor is the number of elements per vertex: 10 vertices make 30 position elements here
    // and 20 texture coordinate elements below.
    fill(d.posFloats, 3 * vertices, seed + 1);
    fill(d.velFloats, 3 * vertices, seed + 2);
    fill(d.tcFloats, 2 * vertices, seed + 3);
    fill(d.tcVelFloats, 2 * vertices, seed + 4);
    fill(d.normColBytes, 4 * vertices, seed + 5);
    fill(d.viewProjIndices, vertices, seed + 6);
    fill(d.worldIndices, vertices, seed + 7);
    fill(d.fogIndices, vertices, seed + 8);
    fill(d.lightIndices, vertices, seed + 9);
    fill(d.lightCounts, vertices, seed + 10);
    fill(d.lookAtIndices, vertices, seed + 11);
    fill(d.faceIndices, vertices, seed + 12);
    // From here on the sizes do not depend on `vertices`, so a later frame with the same seed
    // leaves these arrays exactly as they were while the ones above grow.
    fill(d.modifyEntries, 5, seed + 13);
    fill(d.rdpParams, 2, seed + 14);
    fill(d.renderParams, 3, seed + 15);
    fill(d.rdpTiles, 3, seed + 16);
    fill(d.rspViewports, 2, seed + 17);
    fill(d.rspFogs, 2, seed + 18);
    fill(d.rspLights, 3, seed + 19);
    fill(d.rspLookAts, 1, seed + 20);
    fill(d.rawPosFloats, 16, seed + 21);
    fill(d.rawTcFloats, 8, seed + 22);
    fill(d.rawColFloats, 16, seed + 23);
    fill(d.viewProjTransforms, 2, seed + 24);
    fill(d.worldTransforms, 4, seed + 25);
}

class DrawDataUploadTest : public GpuTest {
protected:
    // The frame services on a worker of their own, with their two upload workers.
    struct Channel {
        explicit Channel(DrawDataUploadTest& test)
            : worker(test.makeWorker("Framebuffer Graphics")), drawUploader(test.device()), transformUploader(test.device()),
              services(worker.get(), &drawUploader, &transformUploader) {}
        // Ten vertices of every array, uploaded.
        void uploadFirstFrame(Vosk::Workload& w) {
            // The tests keep this order for every frame: fill the arrays, record their counts,
            // then upload.
            fillFrame(w.drawData, 10, 0);
            w.drawData.recordCounts();
            services.uploadDrawData(w);
        }
        // `services` holds pointers to the members above it, so it is declared last: it is built
        // after them and destroyed before them.
        Vosk::GpuWorkerPointer worker;
        Vosk::BufferUploadWorker drawUploader, transformUploader;
        Vosk::GpuFrameServices services;
    };

    // Reads every listed slot back and compares it with the CPU array as it is now, so it must run
    // before the workload is changed again. A failed ASSERT leaves only this function; the calling
    // test goes on.
    void checkSlots(Vosk::GpuWorker* worker, Vosk::GpuFrameServices& services, const Vosk::Workload& w) {
        DrawBuffers& buffers = services.drawBuffers(w);
        for (const SlotRow& row : slotRows) {
            Vosk::BufferPair& pair = buffers.slots[row.slot];
            ASSERT_FALSE(pair.isEmpty()) << row.label;
            const std::vector<std::uint8_t> cpu = row.cpu(w.drawData);
            // The buffer may be larger than the array, so only the first cpu.size() bytes are read
            // back and compared.
            EXPECT_GE(pair.capacity, cpu.size()) << row.label;
            EXPECT_EQ(readGpu(worker, pair.gpuBuffer.get(), cpu.size()), cpu) << row.label;
            // The creation flags are visible only on the Vulkan type; the cast gives null for any
            // other kind of buffer.
            const auto* vulkan = dynamic_cast<const glisk::VulkanBuffer*>(pair.gpuBuffer.get());
            ASSERT_NE(vulkan, nullptr);
            // Index buffers also feed ray tracing where the device has it (Mesa 25's lavapipe).
            const bool raytracingInput = row.slot == DrawBuffers::SlotFaceIndices && device()->getCapabilities().raytracing;
            EXPECT_EQ(vulkan->desc.flags, row.flags | (raytracingInput ? RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT : 0u))
                << row.label;
            EXPECT_EQ(pair.formattedViews.size(), row.views) << row.label;
        }
        // These slots have no row in the table, and uploading the draw data must not create
        // buffers for them.
        for (std::uint32_t untouched : {14u, 15u, 18u, 25u, 26u}) {
            EXPECT_TRUE(buffers.slots[untouched].isEmpty()) << "slot " << untouched;
        }
    }
};

TEST_F(DrawDataUploadTest, EveryRequestReachesItsSlotAcrossTwoFrames) {
    Channel c(*this);
    Vosk::GpuWorker* worker = c.worker.get();
    Vosk::GpuFrameServices& services = c.services;
    Vosk::Workload w;
    c.uploadFirstFrame(w);
    checkSlots(worker, services, w);

    // The next frame appends to some arrays and rewrites nothing before the old ends: only the
    // new ranges move, and the GPU buffers still equal the whole arrays.
    w.drawData.beginRanges();
    // The same seed with 90 vertices instead of 10 rewrites the first 10 with equal bytes and adds
    // 80 more; the positions, for example, go from 30 to 270 elements.
    fillFrame(w.drawData, 90, 0);
    w.drawData.recordCounts();
    services.uploadDrawData(w);
    checkSlots(worker, services, w);
}

// A frame whose arrays did not change (as the stand-in frames while no game runs) submits
// nothing and waits for nothing; the next change is submitted again and reaches the buffers.
TEST_F(DrawDataUploadTest, UnchangedArraysMakeNoSubmission) {
    Channel c(*this);
    Vosk::Workload w;
    c.uploadFirstFrame(w);
    // This is a reference to live counters, so each case below takes its own starting values and
    // compares differences.
    const glisk::RenderCounters& counters = glisk::renderCounters();
    struct Case {
        const char* label;
        std::size_t vertices; // 0: the arrays stay as they are
        std::uint64_t submissions;
    };
    // The cases build on each other: the arrays hold 10 vertices, stay at 10, grow to 30, then
    // stay at 30.
    for (const Case& row : {Case{"unchanged", 0, 0}, Case{"appended", 30, 1}, Case{"unchanged again", 0, 0}}) {
        SCOPED_TRACE(row.label);
        w.drawData.beginRanges();
        if (row.vertices > 0) {
            fillFrame(w.drawData, row.vertices, 0);
        }
        w.drawData.recordCounts();
        // The counters are sampled right around the upload, so whatever the readbacks in
        // checkSlots add falls outside the difference.
        const std::uint64_t submissions = counters.submissions.load();
        const std::uint64_t waits = counters.fenceWaits.load();
        c.services.uploadDrawData(w);
        EXPECT_EQ(counters.submissions.load() - submissions, row.submissions);
        // One submission goes with exactly one fence wait, and no submission with none.
        EXPECT_EQ(counters.fenceWaits.load() - waits, row.submissions);
        // Checked even when nothing was submitted, since a skipped upload has to leave the earlier
        // contents in place.
        checkSlots(c.worker.get(), c.services, w);
    }
}

TEST_F(DrawDataUploadTest, EachWorkloadSlotHasItsOwnBuffers) {
    auto worker = makeWorker();
    Vosk::BufferUploadWorker drawUploader(device()), transformUploader(device());
    Vosk::GpuFrameServices services(worker.get(), &drawUploader, &transformUploader);
    Vosk::Workload a, b;
    // The two workloads differ in both size and seed, so neither could pass the check with the
    // other's data.
    fillFrame(a.drawData, 4, 1);
    fillFrame(b.drawData, 6, 99);
    a.drawData.recordCounts();
    b.drawData.recordCounts();
    // Both uploads come before either check; if the second one wrote into the first one's buffers,
    // the check of `a` would fail.
    services.uploadDrawData(a);
    services.uploadDrawData(b);
    EXPECT_NE(services.drawBuffers(a).slots[0].gpuBuffer.get(), services.drawBuffers(b).slots[0].gpuBuffer.get());
    checkSlots(worker.get(), services, a);
    checkSlots(worker.get(), services, b);
}

TEST_F(GpuTest, ProcessedBuffersGrowByHalfAgainAndRestartTheirOffsets) {
    auto worker = makeWorker();
    Vosk::ProcessedVertexBuffers processed;
    // One call of ensureTriangleBuffer and the state expected after it. The steps share
    // `processed`, so each starts from the capacities the one before left.
    struct Step {
        const char* label;
        std::uint32_t vertices;
        std::uint32_t indices;
        std::uint64_t capacities[7];
        bool grown[7];
    };
    // The capacities are the needed bytes plus half, rounded up to a multiple of 256. 100 vertices
    // at 16 bytes need 1600, plus half is 2400, rounded up 2560; 300 indices at 4 bytes go 1200,
    // 1800, 2048. The third step fills these buffers to the last byte (160 * 16 = 2560, 512 * 4 =
    // 2048) and must not grow them. In the last, 200 * 16 = 3200 becomes 4800 and then 4864, while
    // the index buffer stays.
    const Step steps[] = {
        {"nothing yet", 0, 0, {0, 0, 0, 0, 0, 0, 0}, {false, false, false, false, false, false, false}},
        {"100 vertices, 300 indices",
         100,
         300,
         {2560, 1280, 2560, 2560, 2560, 2560, 2048},
         {true, true, true, true, true, true, true}},
        {"still fits", 160, 512, {2560, 1280, 2560, 2560, 2560, 2560, 2048}, {false, false, false, false, false, false, false}},
        {"200 vertices", 200, 512, {4864, 2560, 4864, 4864, 4864, 4864, 2048}, {true, true, true, true, true, true, false}},
    };
    for (const Step& step : steps) {
        // A replaced buffer starts writing at 0 again; a kept one keeps its offset.
        for (auto& entry : processed.buffers) {
            // 64 is only a marker that differs from 0, so that a reset offset can be told from a
            // kept one.
            entry.writeOffset = 64;
        }
        DrawBuffers::ensureTriangleBuffer(worker.get(), processed, step.vertices, step.indices);
        for (std::uint32_t i = 0; i < 7; i++) {
            const auto& entry = processed.buffers[i];
            EXPECT_EQ(entry.capacity, step.capacities[i]) << step.label << ", buffer " << i;
            // A capacity of zero goes with having no buffer at all, as in the first step.
            EXPECT_EQ(entry.buffer != nullptr, step.capacities[i] != 0) << step.label << ", buffer " << i;
            EXPECT_EQ(entry.writeOffset, step.grown[i] ? 0u : 64u) << step.label << ", buffer " << i;
        }
    }
    const auto* positions = dynamic_cast<const glisk::VulkanBuffer*>(processed.buffers[0].buffer.get());
    // Entry 6 holds the indices; its size follows the index count, that of the other six the
    // vertex count.
    const auto* indices = dynamic_cast<const glisk::VulkanBuffer*>(processed.buffers[6].buffer.get());
    ASSERT_TRUE(positions && indices);
    EXPECT_EQ(positions->desc.flags, RenderBufferFlag::VERTEX | RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    EXPECT_EQ(indices->desc.flags, RenderBufferFlag::INDEX | RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    EXPECT_EQ(positions->desc.heapType, glisk::RenderHeapType::DEFAULT);
}

} // namespace
