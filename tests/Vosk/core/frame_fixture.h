// Frame fixture: the display-list fixture with a workload queue that keeps every frame handed
// over, so that tests read completed workloads.
#pragma once

#include <deque>

#include "dl_fixture.h"
#include "vosk/core/workload.h"

namespace vtest {

class KeepingQueue : public Vosk::WorkloadQueue {
public:
    KeepingQueue() { slots.emplace_back(); }
    Vosk::Workload& writeSlot() override { return slots.back(); }
    std::uint32_t writeCursor() const override { return static_cast<std::uint32_t>(slots.size() - 1); }
    void advanceWriteCursor() override { slots.emplace_back(); }
    // Frames handed over so far (the last slot is the one being filled).
    std::size_t completedCount() const { return slots.size() - 1; }
    const Vosk::Workload& completed(std::size_t i) const { return slots[i]; }
    std::deque<Vosk::Workload> slots;
};

class FrameTest : public DisplayListTest {
protected:
    FrameTest() {
        state->setWorkloadQueue(&queue);
        state->config.emulatorConfig.framebufferRenderToRAM = false;
        select(Vosk::GBIFamily::F3DEX2);
    }

    Vosk::Workload& current() { return state->workload(); }
    const Vosk::Workload& lastFrame() { return queue.completed(queue.completedCount() - 1); }
    std::vector<const Vosk::DrawCall*> drawCalls(const Vosk::Workload& w) {
        std::vector<const Vosk::DrawCall*> out;
        for (std::uint32_t p = 0; p < w.fbPairCount; p++) {
            for (std::uint32_t j = 0; j < w.fbPairs[p].projectionCount; j++) {
                const Vosk::Projection& projection = w.fbPairs[p].projections[j];
                for (std::uint32_t d = 0; d < projection.drawCallCount; d++) {
                    out.push_back(&projection.drawCalls[d]);
                }
            }
        }
        return out;
    }
    // A viewport record in quarter pixels (depth scale and translation 511).
    void putViewport(std::uint32_t at, std::uint16_t scaleX, std::uint16_t scaleY, std::uint16_t translateX,
                     std::uint16_t translateY) {
        const std::uint16_t values[8] = {scaleX, scaleY, 511, 0, translateX, translateY, 511, 0};
        for (std::uint32_t i = 0; i < 8; i++) {
            w16(at + 2 * i, values[i]);
        }
    }
    // Identity matrices, a 320x240 viewport and three vertices in front of the camera.
    void basicScene() {
        putFixedMatrix(0x4000, Vosk::identityMatrix());
        putViewport(0x4100, 640, 480, 640, 480);
        const std::int16_t positions[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
        for (std::uint32_t i = 0; i < 6; i++) {
            for (std::uint32_t k = 0; k < 3; k++) {
                w16(0x2000 + i * 16 + k * 2, static_cast<std::uint16_t>(positions[i][k]));
            }
        }
    }
    // Writes the scene's set-up commands (matrices, viewport, images, scissor, vertices) and
    // returns the address after them.
    std::uint32_t putSceneSetup(std::uint32_t at) {
        return put(at, {cmd::f3dex2::mtx(0x04 | 0x02, 0x4000), cmd::f3dex2::mtx(0x02, 0x4000),
                        cmd::f3dex2::moveMem(0x08, (16 / 8 - 1) << 3, 0x4100), cmd::rdp::colorImage(0, 2, 320, 0x100000),
                        cmd::rdp::scissor(0, 0, 0, 1280, 960), cmd::f3dex2::vtx(6, 0, 0x2000)});
    }

    KeepingQueue queue;
};

} // namespace vtest
