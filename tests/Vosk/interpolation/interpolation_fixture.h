// Workloads built in test code for the frame-interpolation tests: a small builder over the
// workload records (transform groups, world transforms with their vertices, projections with
// draw calls, tiles and look-at vectors) and a ring of four slots.
#pragma once

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "vosk/interpolation/interpolation_frame.h"

namespace interpolation_test {

using Vosk::Matrix4;

inline Matrix4 translation(float x, float y, float z) {
    Matrix4 m = Vosk::identityMatrix();
    m[3] = {x, y, z, 1.0f};
    return m;
}

// A console-style perspective (w = -z).
inline Matrix4 perspective() {
    Matrix4 p = Vosk::identityMatrix();
    p[2] = {0, 0, -1.0f, -1.0f};
    p[3] = {0, 0, -2.0f, 0};
    return p;
}

inline Matrix4 scaled(const Matrix4& m, float sx, float sy, float sz) {
    Matrix4 r = m;
    r[0] = r[0] * sx;
    r[1] = r[1] * sy;
    r[2] = r[2] * sz;
    return r;
}

// Rotation about z by `angle` radians (row-vector convention), then a translation.
inline Matrix4 rotationZ(float angle, float tx = 0, float ty = 0, float tz = 0) {
    Matrix4 m = Vosk::identityMatrix();
    m[0] = {std::cos(angle), std::sin(angle), 0, 0};
    m[1] = {-std::sin(angle), std::cos(angle), 0, 0};
    m[3] = {tx, ty, tz, 1};
    return m;
}

// Mode bytes of a transform group, by name (the defaults are what a test usually wants: every
// component off, ordering by id).
struct Modes {
    std::uint8_t decompose = 0, position = 0, rotation = 0, scale = 0, skew = 0, perspective = 0, vertex = 0, texcoord = 0,
                 tile = 0, lookAt = 0, ordering = 0, aspect = 0, editable = 0;
};

// One workload slot filled by a test: call the add functions in the order the display-list side
// would (a world transform, then its vertices).
class WorkloadBuilder {
public:
    explicit WorkloadBuilder(Vosk::Workload& w) : w(w) {
        w.reset();
        w.drawData.worldTransforms.clear();
        w.drawData.worldGroupIndices.clear();
        w.drawData.worldFirstVertices.clear();
    }

    std::uint32_t group(std::uint32_t id, const Modes& m = {}) {
        Vosk::TransformGroup g;
        g.id = id;
        const std::uint8_t s[13] = {m.decompose, m.position, m.rotation, m.scale,    m.skew,   m.perspective, m.vertex,
                                    m.texcoord,  m.tile,     m.lookAt,   m.ordering, m.aspect, m.editable};
        std::memcpy(g.settings, s, sizeof s);
        w.drawData.transformGroups.push_back(g);
        return static_cast<std::uint32_t>(w.drawData.transformGroups.size() - 1);
    }

    // A world transform whose vertices start at the current vertex count.
    std::uint32_t world(const Matrix4& m, std::uint32_t groupIndex) {
        Vosk::DrawData& d = w.drawData;
        d.worldTransforms.push_back(m);
        d.worldGroupIndices.push_back(groupIndex);
        d.worldFirstVertices.push_back(d.vertexCount());
        return static_cast<std::uint32_t>(d.worldTransforms.size() - 1);
    }

    void vertex(float x, float y, float z, float s = 0, float t = 0, std::uint16_t lookAt = 0) {
        Vosk::DrawData& d = w.drawData;
        d.posFloats.insert(d.posFloats.end(), {x, y, z});
        d.tcFloats.insert(d.tcFloats.end(), {s, t});
        d.velFloats.insert(d.velFloats.end(), {0, 0, 0});
        d.tcVelFloats.insert(d.tcVelFloats.end(), {0, 0});
        d.worldIndices.push_back(static_cast<std::uint16_t>(d.worldTransforms.size() - 1));
        d.lookAtIndices.push_back(lookAt);
    }

    // A view-projection transform (view and projection estimates and their product).
    std::uint32_t camera(const Matrix4& view, const Matrix4& projection, std::uint32_t groupIndex) {
        Vosk::DrawData& d = w.drawData;
        d.viewEstimates.push_back(view);
        d.projectionEstimates.push_back(projection);
        d.viewProjTransforms.push_back(Vosk::multiply(view, projection));
        d.projectionGroupIndices.push_back(groupIndex);
        d.rspViewports.push_back({});
        d.clipRatioRecords.insert(d.clipRatioRecords.end(), {1, 1, -1, -1});
        d.viewportOrigins.push_back(2048);
        return static_cast<std::uint32_t>(d.viewEstimates.size() - 1);
    }

    Vosk::FramebufferPair& pair(std::uint32_t colorAddress = 0x100000, std::uint32_t depthAddress = 0x200000) {
        w.addFramebufferPair(colorAddress, 0, 2, 320, depthAddress);
        // A pair only counts once it draws; keep it live for the next one.
        w.currentPair().drawCallCount = 1;
        return w.currentPair();
    }

    Vosk::Projection& projection(std::uint32_t type, std::uint32_t transformIndex) {
        w.currentPair().addProjection(transformIndex, type);
        return w.currentPair().lastProjection();
    }

    // A draw call over world transforms [minWorld, maxWorld] of the last projection.
    Vosk::DrawCall& draw(std::uint32_t minWorld, std::uint32_t maxWorld, std::uint32_t triangles = 1,
                         std::uint32_t combiner = 0x11) {
        Vosk::DrawCall d;
        d.minWorldIndex = static_cast<std::uint16_t>(minWorld);
        d.maxWorldIndex = static_cast<std::uint16_t>(maxWorld);
        d.triangleCount = triangles;
        d.colorCombiner[0] = combiner;
        d.rect = Vosk::FixedPointRect::fromCorners(0, 0, 1280, 960);
        d.faceIndexStart = static_cast<std::uint32_t>(w.drawData.faceIndices.size());
        w.currentPair().lastProjection().addDrawCall(d);
        return w.currentPair().lastProjection().drawCalls.back();
    }

    std::uint32_t tile(const Vosk::RDPTile& t, std::uint64_t identity = 0) {
        w.drawData.rdpTiles.push_back(t);
        Vosk::DrawCallTile c;
        c.textureHash = identity;
        w.drawData.callTiles.push_back(c);
        return static_cast<std::uint32_t>(w.drawData.rdpTiles.size() - 1);
    }

    std::uint32_t lookAt(float x0, float y0) {
        Vosk::RSPLookAt l;
        l.x[0] = x0;
        l.y[1] = y0;
        w.drawData.rspLookAts.push_back(l);
        return static_cast<std::uint32_t>(w.drawData.rspLookAts.size() - 1);
    }

    Vosk::Workload& w;
};

// Four workload slots and two interpolation frames, as the workload ring holds them.
struct Ring {
    std::array<std::unique_ptr<Vosk::Workload>, 4> slots;
    std::array<Vosk::Workload*, 4> pointers{};
    Vosk::InterpolationFrame frames[2];
    Vosk::VelocityFlagsList velocities;
    bool tilesChanged = false;
    bool lookAtsChanged = false;

    Ring() {
        for (int i = 0; i < 4; i++) {
            slots[i] = std::make_unique<Vosk::Workload>();
            pointers[i] = slots[i].get();
        }
    }
    Vosk::WorkloadSlots view() const { return Vosk::WorkloadSlots(pointers.data(), pointers.size()); }
    Vosk::Workload& operator[](int i) { return *slots[i]; }

    void build(int frame, std::uint32_t slot) { frames[frame].build(view(), &slot, 1); }
    // Builds `frame` from `slot` and matches it against the other frame.
    void match(int frame, std::uint32_t slot) {
        build(frame, slot);
        frames[frame].matchWorkloads(view(), frames[1 - frame], velocities, tilesChanged, lookAtsChanged);
    }
    const Vosk::WorkloadInterpolation& record(int frame, std::uint32_t slot) const { return frames[frame].workloadRecords[slot]; }
};

} // namespace interpolation_test
