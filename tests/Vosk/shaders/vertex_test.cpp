// The vertex programs on lavapipe against models written with GLM: vertex processing (transform,
// fog, texture generation, directional and point lights), world vertices, screen-position
// modification and the vertex depth test.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "shader_test_support.h"
#include "vosk/shaders/push_constants.h"

namespace {

using namespace glisk;
using vosk_test::ShaderCompute;

// Runs the vertex compute programs on generated or hand-written vertices and compares the
// read-back with values worked out on the CPU. The tests follow one path: fill arrays, upload
// them, bind them through a descriptor set, dispatch with push constants, read the outputs and
// compare. The two GLM tests recompute each dispatched vertex with small matrix helpers and a
// tolerance, while the last test compares exact values. That last test also chains two programs,
// since its depth test uses the screen positions changed by the modification step.
constexpr uint32_t Formatted = RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS;
// These buffers are bound with an element stride, whereas the formatted ones go through typed
// views, which let 8-bit colours and normals be read as integers.
constexpr uint32_t Storage = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;

// Matrices are stored row by row. Loaded column by column into GLM, G * v is the row vector v
// times the stored matrix and v * G the stored matrix times the column vector v.
glm::mat4 load(const float* rowMajor) { return glm::make_mat4(rowMajor); }
glm::vec4 rowTimes(const glm::vec4& v, const glm::mat4& g) { return g * v; }
// The w of 0 drops the translation. Multiplying from this side moves a direction back through the
// matrix, so its dot product with an untransformed normal equals that of the transformed normal
// with the original direction.
glm::vec3 timesColumn(const glm::mat4& g, const glm::vec3& d) { return glm::vec3(glm::vec4(d, 0.0f) * g); }
// A zero vector is returned as it is, because dividing by its length would give NaN.
glm::vec3 normalizedIfLong(const glm::vec3& v) { return glm::length(v) > 0.0f ? v / glm::length(v) : v; }

// The tolerance is absolute for expected values up to 1 in size and relative above: 1e-4 allows
// 0.02 at an expected 200. A NaN result fails the comparison and so counts as a mismatch.
bool near(float actual, float expected, float tolerance) {
    return std::fabs(actual - expected) <= tolerance * std::max(1.0f, std::fabs(expected));
}

struct Matrix {
    float m[16];
};

// Builds an affine matrix in row-vector form, with the translation in elements 12 to 14 and a last
// column of 0, 0, 0, 1. Adding 1.5 puts the diagonal between 0.5 and 2.5, which leans the matrix
// towards the identity.
Matrix randomMatrix(std::mt19937& random, float translation) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Matrix out{};
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++)
            out.m[r * 4 + c] = unit(random) + (r == c ? 1.5f : 0.0f);
    }
    for (int c = 0; c < 3; c++)
        out.m[12 + c] = unit(random) * translation;
    out.m[15] = 1.0f;
    return out;
}

TEST_F(ShaderCompute, VertexProcessingMatchesTheGlmModel) {
    // The fixed seed repeats the same engine sequence on each run, so a failing vertex can be
    // reproduced. Adding or reordering draws changes the data that follows.
    std::mt19937 random(6);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // A start other than 0 checks that the program offsets both its reads and its writes. The
    // first five vertices get input too, but their outputs are not compared.
    const uint32_t count = 150, start = 5, total = start + count;

    std::vector<float> pos(3 * total), vel(3 * total), tc(2 * total), tcVel(2 * total);
    std::vector<uint8_t> col(4 * total);
    std::vector<int8_t> norm(4 * total);
    std::vector<uint32_t> viewProjIndices(total), worldIndices(total), fogIndices(total), lightIndices(total), lightCounts(total),
        lookAtIndices(total);
    for (uint32_t v = 0; v < total; v++) {
        for (int k = 0; k < 3; k++) {
            pos[3 * v + k] = unit(random) * 40.0f;
            vel[3 * v + k] = unit(random) * 2.0f;
        }
        for (int k = 0; k < 2; k++) {
            tc[2 * v + k] = unit(random) * 2000.0f;
            tcVel[2 * v + k] = unit(random) * 10.0f;
        }
        for (int k = 0; k < 4; k++)
            col[4 * v + k] = uint8_t(random());
        // The range is -127 to 127, so the scale of 1 / 127 used by the model keeps each component
        // within -1 to 1.
        for (int k = 0; k < 4; k++)
            norm[4 * v + k] = int8_t(int(random() % 255) - 127);
        // Zero normals exercise the case where each dot product is 0. The fourth component keeps
        // its random value, which the model does not use.
        if (v % 11 == 0) norm[4 * v] = norm[4 * v + 1] = norm[4 * v + 2] = 0;
        // The two matrix indices run through their four combinations every four vertices.
        viewProjIndices[v] = v % 2;
        worldIndices[v] = (v / 2) % 2;
        // Fog indices are one-based: 0 leaves the vertex alpha alone and 1 selects fogs[0].
        fogIndices[v] = v % 3 == 0 ? 1 : 0;
        const uint32_t lighting = v % 4; // 0 unlit, 1 ambient only, 2 directional + ambient, 3 all four
        lightIndices[v] = lighting == 1 ? 3 : 0;
        lightCounts[v] = lighting == 0 ? 0 : lighting == 1 ? 1 : lighting == 2 ? 2 : 4;
        // The last light of a range supplies the ambient term whatever its other fields hold. This
        // range covers lights 1 and 2, so the point light is evaluated and the colour of light 2
        // is added as ambient.
        if (lighting == 2) lightIndices[v] = 1;  // point light + ambient
        const uint32_t generation = (v / 4) % 4; // none, spherical, linear, spherical from the second look-at
        // Bit 0 switches generation on, bit 1 selects the linear form and the bits above give the
        // look-at entry: 3 is linear with entry 0, and (1 << 2) | 1 = 5 is spherical with entry 1.
        lookAtIndices[v] = generation == 0 ? 0 : generation == 1 ? 1 : generation == 2 ? 3 : (1u << 2) | 1;
    }

    Matrix viewProj[2], world[2];
    for (Matrix& m : viewProj) {
        m = randomMatrix(random, 10.0f);
        // The fourth column makes w equal to 3 + 0.01 z. World z is at most 41.5 * 4.5 + 30, about
        // 217, in size, so w does not fall below about 0.83.
        m.m[3] = 0.0f, m.m[7] = 0.0f, m.m[11] = 0.01f, m.m[15] = 3.0f; // w stays well above 0
    }
    for (Matrix& m : world)
        m = randomMatrix(random, 30.0f);
    // Viewports are picked by the view-projection index, so there must be one for each matrix in
    // viewProj.
    Vosk::RSPViewport viewports[2] = {{{160.0f, 120.0f, 0.5f}, 0, {160.0f, 120.0f, 0.5f}, 0},
                                      {{320.0f, 240.0f, 1.0f}, 0, {320.0f, 240.0f, 0.0f}, 0}};
    Vosk::RSPFog fogs[1] = {{300.0f, -40.0f}};
    // The model does not use the vectors of nines, so a program that added them to the colour
    // would show up as a mismatch.
    Vosk::RSPLight lights[4] = {
        {{0.3f, -0.8f, 0.5f}, 0, {0.6f, 0.4f, 0.2f}, 0, {9, 9, 9}, 0},    // directional
        {{12.0f, -5.0f, 20.0f}, 3, {0.9f, 0.7f, 0.5f}, 40, {9, 9, 9}, 7}, // point: 1 / (0.5 + ...) passes 1, so the fmod matters
        {{-0.6f, 0.1f, 0.7f}, 0, {0.2f, 0.5f, 0.3f}, 0, {9, 9, 9}, 0},    // directional
        {{0, 0, 0}, 0, {0.15f, 0.1f, 0.05f}, 0, {9, 9, 9}, 0},            // ambient
    };
    // The second entry has a zero first axis, which must stay zero instead of turning into NaN.
    // The dot product is then 0 and the spherical form gives 512 for that coordinate.
    Vosk::RSPLookAt lookAts[2] = {{{1.0f, 0.2f, 0.0f}, 0, {0.0f, 1.0f, 0.3f}, 0}, {{0.0f, 0.0f, 0.0f}, 0, {0.5f, 0.5f, 0.5f}, 0}};

    // Views go before their buffers: they are declared after them.
    std::unique_ptr<RenderBuffer> inputs[12] = {
        deviceBuffer(pos.data(), pos.size() * 4, Formatted),
        deviceBuffer(vel.data(), vel.size() * 4, Formatted),
        deviceBuffer(tc.data(), tc.size() * 4, Formatted),
        deviceBuffer(tcVel.data(), tcVel.size() * 4, Formatted),
        deviceBuffer(col.data(), col.size(), Formatted),
        deviceBuffer(norm.data(), norm.size(), Formatted),
        deviceBuffer(viewProjIndices.data(), total * 4, Formatted),
        deviceBuffer(worldIndices.data(), total * 4, Formatted),
        deviceBuffer(fogIndices.data(), total * 4, Formatted),
        deviceBuffer(lightIndices.data(), total * 4, Formatted),
        deviceBuffer(lightCounts.data(), total * 4, Formatted),
        deviceBuffer(lookAtIndices.data(), total * 4, Formatted),
    };
    // This array, the inputs and the descriptor indices below are matched by position, so a new
    // stream has to go into the same place in each of the three.
    const RenderFormat formats[12] = {RenderFormat::R32_FLOAT, RenderFormat::R32_FLOAT, RenderFormat::R32_FLOAT,
                                      RenderFormat::R32_FLOAT, RenderFormat::R8_UINT,   RenderFormat::R8_SINT,
                                      RenderFormat::R32_UINT,  RenderFormat::R32_UINT,  RenderFormat::R32_UINT,
                                      RenderFormat::R32_UINT,  RenderFormat::R32_UINT,  RenderFormat::R32_UINT};
    std::unique_ptr<RenderBufferFormattedView> views[12];
    for (int i = 0; i < 12; i++)
        views[i] = inputs[i]->createBufferFormattedView(formats[i]);
    std::unique_ptr<RenderBuffer> viewportBuffer = deviceBuffer(viewports, sizeof(viewports), Storage);
    std::unique_ptr<RenderBuffer> fogBuffer = deviceBuffer(fogs, sizeof(fogs), Storage);
    std::unique_ptr<RenderBuffer> lightBuffer = deviceBuffer(lights, sizeof(lights), Storage);
    std::unique_ptr<RenderBuffer> lookAtBuffer = deviceBuffer(lookAts, sizeof(lookAts), Storage);
    std::unique_ptr<RenderBuffer> viewProjBuffer = deviceBuffer(viewProj, sizeof(viewProj), Storage);
    std::unique_ptr<RenderBuffer> worldBuffer = deviceBuffer(world, sizeof(world), Storage);
    // The outputs start with unset contents, so entries before start hold nothing that can be
    // checked here.
    std::unique_ptr<RenderBuffer> dstPos = deviceBuffer(nullptr, total * 16, Storage);
    std::unique_ptr<RenderBuffer> dstTc = deviceBuffer(nullptr, total * 8, Storage);
    std::unique_ptr<RenderBuffer> dstCol = deviceBuffer(nullptr, total * 16, Storage);

    // Declared after the buffers and views, the set is destroyed before the resources it refers
    // to.
    Vosk::DrawDataDescriptorSet set(device());
    ASSERT_TRUE(set.created());
    const uint32_t formattedIndices[12] = {set.srcPos,
                                           set.srcVel,
                                           set.srcTc,
                                           set.srcTcVel,
                                           set.srcCol,
                                           set.srcNorm,
                                           set.srcViewProjIndices,
                                           set.srcWorldIndices,
                                           set.srcFogIndices,
                                           set.srcLightIndices,
                                           set.srcLightCounts,
                                           set.srcLookAtIndices};
    for (int i = 0; i < 12; i++)
        set.descriptorSet->setBuffer(formattedIndices[i], inputs[i].get(), 0, nullptr, views[i].get());
    // Strides are in bytes and must equal the size of one element: 64 is a matrix of 16 floats, 16
    // a four-float vector and 8 a pair of floats.
    RenderBufferStructuredView s32 = {32, 0}, s8 = {8, 0}, s48 = {48, 0}, s64 = {64, 0}, s16 = {16, 0};
    set.descriptorSet->setBuffer(set.rspViewportVector, viewportBuffer.get(), 0, &s32);
    set.descriptorSet->setBuffer(set.rspFogVector, fogBuffer.get(), 0, &s8);
    set.descriptorSet->setBuffer(set.rspLightVector, lightBuffer.get(), 0, &s48);
    set.descriptorSet->setBuffer(set.rspLookAtVector, lookAtBuffer.get(), 0, &s32);
    set.descriptorSet->setBuffer(set.viewProjTransforms, viewProjBuffer.get(), 0, &s64);
    set.descriptorSet->setBuffer(set.worldTransforms, worldBuffer.get(), 0, &s64);
    set.descriptorSet->setBuffer(set.dstPos, dstPos.get(), 0, &s16);
    set.descriptorSet->setBuffer(set.dstTc, dstTc.get(), 0, &s8);
    set.descriptorSet->setBuffer(set.dstCol, dstCol.get(), 0, &s16);

    // The model moves positions and plain texture coordinates back by 1 - 0.25 = 0.75 of their
    // velocity.
    const float curFrameWeight = 0.25f;
    record([&](RenderCommandList* list) {
        // The outputs need write access before the dispatch; readBuffer later adds the barrier
        // from these writes to the copy.
        RenderBufferBarrier toWrite[] = {{dstPos.get(), RenderBufferAccess::WRITE},
                                         {dstTc.get(), RenderBufferAccess::WRITE},
                                         {dstCol.get(), RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COMPUTE, toWrite, 3, nullptr, 0);
        list->setPipeline(pipelines->rspProcessPipeline.get());
        list->setComputePipelineLayout(pipelines->rspProcessLayout.get());
        list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
        // The third value, 0.9, has no part in the model. As it differs from 0.25, a program that
        // used it by mistake would produce other positions.
        const Vosk::RSPProcessCB cb = {start, count, 0.9f, curFrameWeight};
        list->setComputePushConstants(0, &cb);
        // Rounds up to whole groups of 64: (150 + 63) / 64 = 3. Plain division would give 2 and
        // leave the last 22 vertices unprocessed.
        list->dispatch((count + 63) / 64, 1, 1);
    });
    const std::vector<glm::vec4> gotPos = readBuffer<glm::vec4>(dstPos.get(), total);
    const std::vector<glm::vec2> gotTc = readBuffer<glm::vec2>(dstTc.get(), total);
    const std::vector<glm::vec4> gotCol = readBuffer<glm::vec4>(dstCol.get(), total);

    int mismatches = 0;
    for (uint32_t v = start; v < total; v++) {
        const uint32_t t = viewProjIndices[v];
        const glm::mat4 W = load(world[worldIndices[v]].m);
        const glm::mat4 VP = load(viewProj[t].m);
        const glm::vec3 n = glm::vec3(norm[4 * v], norm[4 * v + 1], norm[4 * v + 2]) * (1.0f / 127.0f);
        const glm::vec3 p(pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]);
        const glm::vec3 u(vel[3 * v], vel[3 * v + 1], vel[3 * v + 2]);
        // The velocity step comes first, in model space, followed by the world matrix and then the
        // view projection. Swapping the two matrices would give another result.
        const glm::vec4 clip = rowTimes(rowTimes(glm::vec4(p - u * (1.0f - curFrameWeight), 1.0f), W), VP);

        float alpha = col[4 * v + 3] / 255.0f;
        if (fogIndices[v] > 0) {
            const Vosk::RSPFog& fog = fogs[fogIndices[v] - 1];
            // Negative depth counts as 0 before the fog scale is applied. A z / w of 0.5 gives
            // (0.5 * 300 - 40) / 255, about 0.43, while a z of 0 gives a negative value that
            // clamps to 0.
            alpha = glm::clamp((std::max(clip.z, 0.0f) / clip.w * fog.mul + fog.offset) / 255.0f, 0.0f, 1.0f);
        }

        glm::vec2 texcoord;
        const uint32_t L = lookAtIndices[v];
        if ((L & 1) == 0) {
            texcoord = glm::vec2(tc[2 * v], tc[2 * v + 1]) - glm::vec2(tcVel[2 * v], tcVel[2 * v + 1]) * (1.0f - curFrameWeight);
        } else {
            const Vosk::RSPLookAt& lookAt = lookAts[L >> 2];
            // The look-at axes are taken back through the world matrix, which lets the normal be
            // used as stored.
            const glm::vec3 x = normalizedIfLong(timesColumn(W, glm::make_vec3(lookAt.x)));
            const glm::vec3 y = normalizedIfLong(timesColumn(W, glm::make_vec3(lookAt.y)));
            // A normal made of three bytes can be longer than 1, so its dot product can leave -1
            // to 1, where acos would return NaN.
            const glm::vec2 d = glm::clamp(glm::vec2(glm::dot(n, x), glm::dot(n, y)), -1.0f, 1.0f);
            // Both forms cover 0 to 1024 and agree at d = -1, 0 and 1. Between those they differ:
            // d = 0.5 gives about 682.7 in the linear form and 768 in the spherical one.
            const glm::vec2 g = (L & 2) ? glm::acos(-d) * 325.9493103027344f : (d + 1.0f) * 512.0f;
            // Here the input coordinates act as a scale and their velocity is ignored: 2000 /
            // 65536 * 1024 = 31.25.
            texcoord = glm::vec2(tc[2 * v], tc[2 * v + 1]) * (1.0f / 65536.0f) * g;
        }

        glm::vec3 color = glm::vec3(col[4 * v], col[4 * v + 1], col[4 * v + 2]) / 255.0f;
        if (lightCounts[v] > 0) {
            const uint32_t first = lightIndices[v], c = lightCounts[v];
            // The sum starts from the last light of the range and the loop stops before it. A
            // count of 4 evaluates lights 0 to 2, and a count of 1 leaves just the ambient colour.
            glm::vec3 sum = glm::make_vec3(lights[first + c - 1].col);
            for (uint32_t i = first; i + 1 < first + c; i++) {
                const Vosk::RSPLight& light = lights[i];
                // kc decides the type: 0 treats posDir as a direction, another value as a position
                // with attenuation.
                if (light.kc == 0) {
                    const glm::vec3 dir = normalizedIfLong(timesColumn(W, glm::make_vec3(light.posDir)));
                    sum += glm::make_vec3(light.col) * std::max(glm::dot(n, dir), 0.0f);
                } else {
                    // Lighting uses the position without the velocity step that the clip position
                    // gets, so the two differ for a moving vertex.
                    const glm::vec3 delta = glm::make_vec3(light.posDir) - glm::vec3(rowTimes(glm::vec4(p, 1.0f), W));
                    // The z difference counts twice, so this is not the Euclidean length: (1, 2,
                    // 2) gives the square root of 13, not 3. The direction divided by it is
                    // therefore not of unit length in general.
                    const float dist = std::sqrt(delta.x * delta.x + delta.y * delta.y + 2.0f * delta.z * delta.z);
                    // At distance 0 the zero vector is kept, which avoids a division by zero and
                    // gives the light no intensity.
                    const glm::vec3 dir = timesColumn(W, dist != 0.0f ? delta / dist : delta);
                    // The factor 4 saturates early: a dot product of 0.25 already reaches full
                    // intensity.
                    const float intensity = glm::clamp(4.0f * glm::dot(n, dir), 0.0f, 1.0f);
                    // The remainder makes attenuation above the limit wrap around instead of
                    // clamping: kc = 3 at distance 0 gives 1 / 0.6875 = 1.4545, which leaves about
                    // 0.4545.
                    const float attenuation = std::fmod(
                        1.0f / (0.5f + light.kc / 16.0f + light.kl * dist / 32768.0f + light.kq * dist * dist / 524288.0f),
                        1.0f + 1.0f / 1048576.0f);
                    sum += glm::make_vec3(light.col) * intensity * attenuation;
                }
            }
            color = glm::min(sum, glm::vec3(1.0f));
        }

        // The replaced w is used for the division and is also the expected fourth component of the
        // output position.
        const float w = clip.w == 0.0f ? 0.000001f : clip.w;
        // Dividing by -w flips y, so up in clip space becomes a smaller screen y. Clip (1, 1, 1,
        // 2) in the first viewport gives x = 0.5 * 160 + 160 = 240, y = -0.5 * 120 + 120 = 60 and
        // z = 0.75.
        const glm::vec3 screen = glm::vec3(clip.x / w, clip.y / -w, clip.z / w) * glm::make_vec3(viewports[t].scale) +
                                 glm::make_vec3(viewports[t].translate);
        const glm::vec4 expectedPos(screen, w);
        const glm::vec4 expectedCol(color, alpha);
        bool ok = true;
        for (int k = 0; k < 4; k++)
            ok &= near(gotPos[v][k], expectedPos[k], 1e-4f) && near(gotCol[v][k], expectedCol[k], 1e-4f);
        for (int k = 0; k < 2; k++)
            ok &= near(gotTc[v][k], texcoord[k], 1e-3f);
        // Each mismatch is counted, but details are printed for the first five only, to keep a
        // broad failure readable.
        if (!ok && mismatches++ < 5) {
            ADD_FAILURE() << "vertex " << v << " lights " << lightCounts[v] << " lookAt " << L << "\n pos " << gotPos[v].x << " "
                          << gotPos[v].y << " " << gotPos[v].z << " " << gotPos[v].w << " expected " << expectedPos.x << " "
                          << expectedPos.y << " " << expectedPos.z << " " << expectedPos.w << "\n tc " << gotTc[v].x << " "
                          << gotTc[v].y << " expected " << texcoord.x << " " << texcoord.y << "\n col " << gotCol[v].x << " "
                          << gotCol[v].y << " " << gotCol[v].z << " " << gotCol[v].w << " expected " << expectedCol.x << " "
                          << expectedCol.y << " " << expectedCol.z << " " << expectedCol.w;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ShaderCompute, WorldVerticesMatchTheGlmModel) {
    std::mt19937 random(8);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Here (90 + 63) / 64 gives two groups, the second of them partly filled.
    const uint32_t count = 90, start = 3, total = start + count;
    std::vector<float> pos(3 * total), vel(3 * total);
    std::vector<int8_t> norm(4 * total);
    std::vector<uint32_t> indices(total);
    for (uint32_t v = 0; v < total; v++) {
        for (int k = 0; k < 3; k++) {
            pos[3 * v + k] = unit(random) * 40.0f;
            vel[3 * v + k] = unit(random) * 3.0f;
        }
        for (int k = 0; k < 4; k++)
            norm[4 * v + k] = int8_t(int(random() % 255) - 127);
        // Zero normals cannot be normalised and have a fixed expected result of (0, 0, 0, 1).
        if (v % 7 == 0) norm[4 * v] = norm[4 * v + 1] = norm[4 * v + 2] = 0;
        indices[v] = v % 3;
    }
    Matrix worlds[3], invT[3], prev[3];
    for (int i = 0; i < 3; i++) {
        worlds[i] = randomMatrix(random, 20.0f);
        prev[i] = randomMatrix(random, 20.0f);
        // The inverse transpose of the upper 3 x 3, as the frame interpolation stores it.
        const glm::mat3 upper = glm::mat3(load(worlds[i].m));
        // The result keeps the storage order of the world matrices, so it can be copied as it is
        // and loaded the same way by the model. Widening to 4 x 4 adds no translation.
        const glm::mat4 it = glm::mat4(glm::transpose(glm::inverse(upper)));
        std::memcpy(invT[i].m, glm::value_ptr(it), 64);
    }
    std::unique_ptr<RenderBuffer> posBuffer = deviceBuffer(pos.data(), pos.size() * 4, Formatted);
    std::unique_ptr<RenderBuffer> velBuffer = deviceBuffer(vel.data(), vel.size() * 4, Formatted);
    std::unique_ptr<RenderBuffer> normBuffer = deviceBuffer(norm.data(), norm.size(), Formatted);
    std::unique_ptr<RenderBuffer> indexBuffer = deviceBuffer(indices.data(), indices.size() * 4, Formatted);
    std::unique_ptr<RenderBufferFormattedView> posView = posBuffer->createBufferFormattedView(RenderFormat::R32_FLOAT);
    std::unique_ptr<RenderBufferFormattedView> velView = velBuffer->createBufferFormattedView(RenderFormat::R32_FLOAT);
    std::unique_ptr<RenderBufferFormattedView> normView = normBuffer->createBufferFormattedView(RenderFormat::R8_SINT);
    std::unique_ptr<RenderBufferFormattedView> indexView = indexBuffer->createBufferFormattedView(RenderFormat::R32_UINT);
    std::unique_ptr<RenderBuffer> worldBuffer = deviceBuffer(worlds, sizeof(worlds), Storage);
    std::unique_ptr<RenderBuffer> invTBuffer = deviceBuffer(invT, sizeof(invT), Storage);
    std::unique_ptr<RenderBuffer> prevBuffer = deviceBuffer(prev, sizeof(prev), Storage);
    // The outputs are cleared so that the final check can tell an untouched vertex from a written
    // one.
    const std::vector<glm::vec4> zeros(total, glm::vec4(0.0f));
    std::unique_ptr<RenderBuffer> outs[3] = {deviceBuffer(zeros.data(), total * 16, Storage),
                                             deviceBuffer(zeros.data(), total * 16, Storage),
                                             deviceBuffer(zeros.data(), total * 16, Storage)};

    Vosk::InterpolationDescriptorSet set(device());
    set.descriptorSet->setBuffer(set.srcPos, posBuffer.get(), 0, nullptr, posView.get());
    set.descriptorSet->setBuffer(set.srcVel, velBuffer.get(), 0, nullptr, velView.get());
    set.descriptorSet->setBuffer(set.srcNorm, normBuffer.get(), 0, nullptr, normView.get());
    set.descriptorSet->setBuffer(set.srcIndices, indexBuffer.get(), 0, nullptr, indexView.get());
    RenderBufferStructuredView s64 = {64, 0}, s16 = {16, 0};
    set.descriptorSet->setBuffer(set.worldMats, worldBuffer.get(), 0, &s64);
    set.descriptorSet->setBuffer(set.invTWorldMats, invTBuffer.get(), 0, &s64);
    set.descriptorSet->setBuffer(set.prevWorldMats, prevBuffer.get(), 0, &s64);
    set.descriptorSet->setBuffer(set.dstPos, outs[0].get(), 0, &s16);
    set.descriptorSet->setBuffer(set.dstNorm, outs[1].get(), 0, &s16);
    set.descriptorSet->setBuffer(set.dstVel, outs[2].get(), 0, &s16);
    // Two different weights reveal a swap: the current position steps back by 0.3 of the velocity
    // and the previous one by 0.6.
    const float prevWeight = 0.4f, curWeight = 0.7f;
    record([&](RenderCommandList* list) {
        RenderBufferBarrier toWrite[] = {{outs[0].get(), RenderBufferAccess::WRITE},
                                         {outs[1].get(), RenderBufferAccess::WRITE},
                                         {outs[2].get(), RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COMPUTE, toWrite, 3, nullptr, 0);
        list->setPipeline(pipelines->rspWorldPipeline.get());
        list->setComputePipelineLayout(pipelines->rspWorldLayout.get());
        list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
        const Vosk::RSPWorldCB cb = {start, count, prevWeight, curWeight};
        list->setComputePushConstants(0, &cb);
        list->dispatch((count + 63) / 64, 1, 1);
    });
    const std::vector<glm::vec4> gotPos = readBuffer<glm::vec4>(outs[0].get(), total);
    const std::vector<glm::vec4> gotNorm = readBuffer<glm::vec4>(outs[1].get(), total);
    const std::vector<glm::vec4> gotVel = readBuffer<glm::vec4>(outs[2].get(), total);
    int mismatches = 0;
    for (uint32_t v = start; v < total; v++) {
        const uint32_t w = indices[v];
        const glm::vec3 p(pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]);
        const glm::vec3 u(vel[3 * v], vel[3 * v + 1], vel[3 * v + 2]);
        const glm::vec3 n(norm[4 * v], norm[4 * v + 1], norm[4 * v + 2]);
        const glm::vec4 position = rowTimes(glm::vec4(p - u * (1.0f - curWeight), 1.0f), load(worlds[w].m));
        // The test for zero is made on the raw bytes, before the transform. Other normals use w =
        // 0 for the transform and get w = 1 in the expected output.
        const glm::vec4 normal = n == glm::vec3(0.0f)
                                     ? glm::vec4(0, 0, 0, 1)
                                     : glm::vec4(glm::normalize(glm::vec3(rowTimes(glm::vec4(n, 0.0f), load(invT[w].m)))), 1.0f);
        // Velocity is the current world position minus the previous one, which uses its own matrix
        // and weight. Both have w = 1, so the expected w is 0.
        const glm::vec4 velocity = position - rowTimes(glm::vec4(p - u * (1.0f - prevWeight), 1.0f), load(prev[w].m));
        bool ok = true;
        // Velocity gets a looser tolerance because subtracting two similar positions loses
        // precision.
        for (int k = 0; k < 4; k++)
            ok &= near(gotPos[v][k], position[k], 1e-4f) && near(gotNorm[v][k], normal[k], 1e-4f) &&
                  near(gotVel[v][k], velocity[k], 1e-3f);
        if (!ok && mismatches++ < 3) {
            ADD_FAILURE() << "vertex " << v << ": pos " << gotPos[v].x << " expected " << position.x << "; norm " << gotNorm[v].x
                          << " expected " << normal.x << "; vel " << gotVel[v].x << " expected " << velocity.x;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(gotPos[0], glm::vec4(0.0f)) << "vertices before vertexStart are not touched";
}

TEST_F(ShaderCompute, ScreenPositionModificationAndVertexDepthTest) {
    // Modification: depth for keys with bit 0 set, else x and y in 14.2 fixed point.
    std::vector<glm::vec4> screen(8);
    for (uint32_t i = 0; i < screen.size(); i++)
        screen[i] = glm::vec4(float(i), float(i) + 0.5f, 0.25f, 1.0f);
    // Entries are pairs of key and value, with the vertex number above bit 0 of the key. Depth is
    // 0x8000 / 65536 = 0.5. For a position the upper half is x and the lower half y, both signed:
    // 0x0004FFFC holds 4 and -4, and dividing by 4 gives 1 and -1.
    const std::vector<uint32_t> modify = {
        3u << 1 | 1, 0x8000,                       // vertex 3 depth 0.5
        5u << 1,     uint32_t(-40) << 16 | 0x0028, // vertex 5 x -10, y 10
        6u << 1,     0x0004FFFC,                   // vertex 6 x 1, y -1
    };
    std::unique_ptr<RenderBuffer> screenBuffer = deviceBuffer(screen.data(), screen.size() * 16, Storage);
    std::unique_ptr<RenderBuffer> modifyBuffer = deviceBuffer(modify.data(), modify.size() * 4, Formatted);
    std::unique_ptr<RenderBufferFormattedView> modifyView = modifyBuffer->createBufferFormattedView(RenderFormat::R32_UINT);
    Vosk::DrawDataModifyDescriptorSet modifySet(device());
    RenderBufferStructuredView s16 = {16, 0}, s4 = {4, 0};
    modifySet.descriptorSet->setBuffer(modifySet.srcModifyPos, modifyBuffer.get(), 0, nullptr, modifyView.get());
    modifySet.descriptorSet->setBuffer(modifySet.screenPos, screenBuffer.get(), 0, &s16);
    record([&](RenderCommandList* list) {
        RenderBufferBarrier toWrite(screenBuffer.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        list->setPipeline(pipelines->rspModifyPipeline.get());
        list->setComputePipelineLayout(pipelines->rspModifyLayout.get());
        list->setComputeDescriptorSet(modifySet.descriptorSet.get(), 0);
        // The count is in pairs, not words: the six values above make three modifications.
        const Vosk::RSPModifyCB cb = {3};
        list->setComputePushConstants(0, &cb);
        list->dispatch(1, 1, 1);
    });
    // Copying the input means that untouched vertices and components are checked as well. Exact
    // comparison works because these values have exact float forms.
    std::vector<glm::vec4> expected = screen;
    expected[3].z = 0.5f;
    expected[5].x = -10.0f, expected[5].y = 10.0f;
    expected[6].x = 1.0f, expected[6].y = -1.0f;
    const std::vector<glm::vec4> modified = readBuffer<glm::vec4>(screenBuffer.get(), screen.size());
    for (uint32_t i = 0; i < screen.size(); i++)
        EXPECT_EQ(modified[i], expected[i]) << "vertex " << i;

    // Depth test of one vertex against a 4 x 4 background at half resolution scale.
    std::vector<float> background(16);
    for (uint32_t i = 0; i < 16; i++)
        background[i] = float(i) / 16.0f;
    std::unique_ptr<RenderTexture> depth = sampledTexture(4, 4, RenderFormat::R32_FLOAT, background.data(), 4);
    // The values differ from the vertex numbers 2 and 3, so a copied face index cannot be mistaken
    // for a collapsed one.
    const std::vector<uint32_t> faces = {10, 11, 12, 13, 14, 15};
    std::unique_ptr<RenderBuffer> faceBuffer = deviceBuffer(faces.data(), faces.size() * 4, Storage);
    // Of the eight entries, 2 to 5 are checked; the others have unset contents.
    std::unique_ptr<RenderBuffer> outFaces = deviceBuffer(nullptr, 8 * 4, Storage);
    Vosk::FramebufferRendererBufferDescriptorSet bufferSet(device());
    bufferSet.descriptorSet->setBuffer(bufferSet.screenPos, screenBuffer.get(), 0, &s16);
    bufferSet.descriptorSet->setBuffer(bufferSet.srcFaceIndices, faceBuffer.get(), 0, &s4);
    bufferSet.descriptorSet->setBuffer(bufferSet.dstFaceIndices, outFaces.get(), 0, &s4);
    Vosk::FramebufferRendererDrawDescriptorSet drawSet(device());
    // Created without data, so the results expected below must not depend on its contents.
    std::unique_ptr<RenderBuffer> params = deviceBuffer(nullptr, 256, RenderBufferFlag::CONSTANT);
    drawSet.descriptorSet->setBuffer(drawSet.FbParams, params.get());
    drawSet.descriptorSet->setTexture(drawSet.gUnused, depth.get(), RenderTextureLayout::SHADER_READ);
    drawSet.descriptorSet->setTexture(drawSet.gBackgroundDepth, depth.get(), RenderTextureLayout::SHADER_READ);
    // At scale 0.5 vertex 3 (3, 3.5, depth 0.5) and vertex 2 (2, 2.5, depth 0.25) both read
    // texel (1, 1), depth 5/16: vertex 3 lies behind it and collapses its faces, vertex 2 keeps them.
    struct Case {
        uint32_t vertex;
        bool hidden;
    };
    // Vertex 3 is hidden only because the modification raised its depth from 0.25 to 0.5, past
    // 0.3125. This part therefore relies on the dispatch above having run on the same screen
    // buffer.
    for (const Case c : {Case{3, true}, Case{2, false}}) {
        SCOPED_TRACE(c.vertex);
        record([&](RenderCommandList* list) {
            RenderBufferBarrier toWrite(outFaces.get(), RenderBufferAccess::WRITE);
            list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            list->setPipeline(pipelines->rspVertexTestZPipeline.get());
            list->setComputePipelineLayout(pipelines->rspVertexTestZLayout.get());
            list->setComputeDescriptorSet(bufferSet.descriptorSet.get(), 0);
            list->setComputeDescriptorSet(drawSet.descriptorSet.get(), 1);
            // After the scale and the vertex come the source start 1, the destination start 2 and
            // the count 4, as the comparison below uses them.
            const Vosk::RSPVertexTestZCB cb = {{0.5f, 0.5f}, c.vertex, 1, 2, 4};
            list->setComputePushConstants(0, &cb);
            list->dispatch(1, 1, 1);
        });
        const std::vector<uint32_t> out = readBuffer<uint32_t>(outFaces.get(), 8);
        // A visible vertex copies faces 1 to 4, the values 11 to 14, into entries 2 to 5. A hidden
        // one writes its own number four times, so triangles built from these indices have no
        // area.
        for (uint32_t k = 0; k < 4; k++)
            EXPECT_EQ(out[2 + k], c.hidden ? c.vertex : faces[1 + k]) << k;
    }
}

} // namespace
