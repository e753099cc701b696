// The debugger window: one recorded frame as a tree of framebuffer pairs, projections and draw
// calls with every draw call's recorded state, the frame pass that colours draw calls, warning
// navigation, the pause and the view settings that reach the renderer.
//
// [SECTION] Helpers
// [SECTION] Frame pass, warnings and the State's copy
// [SECTION] Draw-call details
// [SECTION] Framebuffer pairs and projections
// [SECTION] The window
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include <imgui.h>

#include "vosk/core/framebuffer_tracker.h"
#include "vosk/core/rdp.h"
#include "vosk/core/state.h"
#include "vosk/texture_cache/texture_cache.h"
#include "vosk/tools/debugger.h"
#include "vosk/tools/draw_call_text.h"
#include "vosk/tools/formula_text.h"
#include "vosk/tools/replacement_editor.h"

namespace Vosk {

// ============================================================================================
// [SECTION] Helpers
// ============================================================================================

namespace {

// The S2D command record: pair, projection, first draw call and draw-call count, texture hash.
struct S2DCommand {
    // These fields are filled by copying raw bytes, so their order and widths are part of the
    // record's format.
    std::uint32_t pair = 0;
    std::uint32_t projection = 0;
    std::uint32_t firstCall = 0;
    std::uint32_t callCount = 0;
    std::uint64_t hash = 0;
};
// Four 32-bit fields and one 64-bit field make 24 bytes without padding; a new or reordered field
// that breaks this stops the build.
static_assert(sizeof(S2DCommand) == 24);

// Copies the bytes out instead of casting the pointer, since a byte array need not be aligned for
// a 64-bit field.
S2DCommand s2dCommand(const std::array<std::uint8_t, 24>& bytes) {
    S2DCommand command;
    std::memcpy(&command, bytes.data(), sizeof command);
    return command;
}

// The recorded count and the vector's size can differ, so loops use the smaller one. That covers
// the entries in use without reading past the end. The two helpers below apply the same rule to
// projections and draw calls.
std::uint32_t livePairCount(const Workload& w) {
    return std::min<std::uint32_t>(w.fbPairCount, static_cast<std::uint32_t>(w.fbPairs.size()));
}
std::uint32_t liveProjectionCount(const FramebufferPair& pair) {
    return std::min<std::uint32_t>(pair.projectionCount, static_cast<std::uint32_t>(pair.projections.size()));
}
std::uint32_t liveCallCount(const Projection& projection) {
    return std::min<std::uint32_t>(projection.drawCallCount, static_cast<std::uint32_t>(projection.drawCalls.size()));
}

// The colour lasts until framePass next overwrites it, so hover code has to call this after the
// pass, again in every frame in which the item is hovered.
void highlightProjection(Projection& projection) {
    for (std::uint32_t i = 0; i < liveCallCount(projection); i++) {
        projection.drawCalls[i].highlightColor = debuggerHighlightColor;
    }
}

void highlightPair(FramebufferPair& pair) {
    for (std::uint32_t k = 0; k < liveProjectionCount(pair); k++) {
        highlightProjection(pair.projections[k]);
    }
}

template <class T>
const T* at(const std::vector<T>& items, std::uint64_t index) {
    // Takes a 64-bit index so that callers can add a start and an offset without wrapping. The
    // pointer refers to the vector's own element and is invalid once the vector is resized.
    return index < items.size() ? &items[index] : nullptr;
}

// The casts to double spell out what passing a float to a variadic function does anyway.
void matrixRows(const Matrix4& m) {
    for (const float4& row : m.rows) {
        ImGui::Text("%f %f %f %f", static_cast<double>(row.x), static_cast<double>(row.y), static_cast<double>(row.z),
                    static_cast<double>(row.w));
    }
}

// The transform-group line of a group index, indented under its heading.
void groupLine(const Workload& w, std::uint32_t groupIndex) {
    ImGui::Indent();
    // A group index out of range prints nothing, yet the indent is still undone.
    if (const MatrixGroup* group = at(w.drawData.transformGroups, groupIndex)) {
        ImGui::TextUnformatted(transformGroupText(*group).c_str());
    }
    ImGui::Unindent();
}

// The colour of a draw call in the frame pass, from its transform group or its tiles.
std::uint32_t passColor(const Debugger& debugger, const Workload& w, const Projection& projection, const DrawCall& call) {
    const DrawData& data = w.drawData;
    // The sampler view takes precedence: when both views are on, transform groups have no effect
    // on the colour.
    if (debugger.viewNativeSamplers) {
        if (call.tileCount == 0) {
            return floatColorToRGBA32(DebuggerColors::noTile);
        }
        std::uint32_t native = 0;
        for (std::uint32_t t = 0; t < call.tileCount; t++) {
            const RDPTile* tile = at(data.rdpTiles, std::uint64_t{call.firstTile} + t);
            // A tile missing from the array counts as not native, so a call with incomplete data
            // cannot be shown as all native.
            native += tile != nullptr && tile->nativeSampler != 0 ? 1 : 0;
        }
        // With 3 tiles, 3 native ones give allNative, 1 or 2 give someNative and 0 gives noNative.
        // Calls without tiles were handled above, so 0 == 0 cannot pass for all native.
        return floatColorToRGBA32(native == call.tileCount ? DebuggerColors::allNative
                                  : native > 0             ? DebuggerColors::someNative
                                                           : DebuggerColors::noNative);
    }
    if (!debugger.viewTransformGroups || !projection.usesTransforms()) {
        return 0;
    }
    // Two lookups lead from the call to its group: world index to group index, then group index to
    // group. Only the lowest world index is used, so a call spanning several matrices takes the
    // colour of its first.
    const std::uint32_t* groupIndex = at(data.worldGroupIndices, call.minWorldIndex);
    const MatrixGroup* group = groupIndex != nullptr ? at(data.transformGroups, *groupIndex) : nullptr;
    if (group == nullptr) {
        return 0;
    }
    if (group->id == 0) {
        return floatColorToRGBA32(DebuggerColors::groupZero);
    }
    // Seeded by what identifies the group, so its colour stays the same from frame to frame.
    const bool ungrouped = group->id == 0xFFFFFFFFu;
    // Ungrouped calls all share the id 0xFFFFFFFF, which would give them a single colour, so the
    // world index tells them apart instead.
    std::uint32_t seed = ungrouped ? call.minWorldIndex : group->id;
    const float r1 = randomFloat(seed);
    const float r2 = randomFloat(seed);
    // For random values between 0 and 1, ungrouped calls get blues and grouped ones reds, with the
    // main channel between 0.25 and 1. This makes the two cases easy to tell apart.
    return ungrouped ? floatColorToRGBA32({0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f})
                     : floatColorToRGBA32({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f});
}

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
std::int32_t roundHalfAway(float value) { return static_cast<std::int32_t>(std::lround(value)); }

} // namespace

// ============================================================================================
// [SECTION] Frame pass, warnings and the State's copy
// ============================================================================================

DebuggerFrameStats Debugger::framePass(Workload& workload) {
    // Counts the frame's contents and recolours its draw calls in a single walk. Since it
    // overwrites highlightColor, highlights from hovering in the window must be set after it has
    // run.
    DebuggerFrameStats stats;
    const std::uint32_t pairCount = livePairCount(workload);
    stats.framebufferPairs = pairCount;
    for (std::uint32_t j = 0; j < pairCount; j++) {
        FramebufferPair& pair = workload.fbPairs[j];
        // Compared as signed 64-bit values so that a viewFramebuffer of -1 matches no pair;
        // viewedImageAddress then keeps its last value.
        if (static_cast<std::int64_t>(j) == viewFramebuffer) {
            viewedImageAddress = viewDepthBuffer ? pair.depthAddress : pair.colorAddress;
        }
        // The last pair counts as a synchronization whether flagged or not. Three pairs with only
        // the first flagged give 2.
        if (j + 1 == pairCount || pair.syncRequired != 0) {
            stats.rdramSynchronizations++;
        }
        for (std::uint32_t k = 0; k < liveProjectionCount(pair); k++) {
            Projection& projection = pair.projections[k];
            for (std::uint32_t i = 0; i < liveCallCount(projection); i++) {
                DrawCall& call = projection.drawCalls[i];
                stats.drawCalls++;
                stats.triangles += call.triangleCount;
                // The hovered indices come from drawCallPickerPopup, which has already coloured
                // this call; without the skip, the line below would erase that colour. The call is
                // still counted in the statistics.
                if (pickerHovering && j == hoveredPair && k == hoveredProjection && i == hoveredCall) {
                    continue; // the picker popup's highlight stays
                }
                call.highlightColor = passColor(*this, workload, projection, call);
            }
        }
    }
    return stats;
}

// Warnings of kind 2 name the pair, projection and call directly. Kinds 0 and 1 carry a frame-wide
// load or tile index, so the calls are searched for a range that holds it. A successful jump sets
// revealPending, which the tree uses to open and scroll to the selection.
void Debugger::navigateToWarning(const Workload& workload, const DebugMessage& warning) {
    if (warning.kind == 2) {
        selectedPair = warning.indices[0];
        selectedProjection = warning.indices[1];
        selectedCall = warning.indices[2];
        selectedLoad = -1;
        selectedTile = -1;
        revealPending = true;
        return;
    }
    // Other kinds have no place to go to, so the selection stays as it is.
    if (warning.kind != 0 && warning.kind != 1) {
        return;
    }
    const std::uint64_t index = warning.indices[0];
    for (std::uint32_t j = 0; j < livePairCount(workload); j++) {
        const FramebufferPair& pair = workload.fbPairs[j];
        for (std::uint32_t k = 0; k < liveProjectionCount(pair); k++) {
            const Projection& projection = pair.projections[k];
            for (std::uint32_t i = 0; i < liveCallCount(projection); i++) {
                const DrawCall& call = projection.drawCalls[i];
                const std::uint64_t first = warning.kind == 0 ? call.firstLoad : call.firstTile;
                const std::uint64_t count = warning.kind == 0 ? call.loadCount : call.tileCount;
                // The range is half open: first 10 and count 3 cover 10, 11 and 12. The 64-bit
                // values keep first + count from wrapping.
                if (index < first || index >= first + count) {
                    continue;
                }
                // The search goes on after a match, so if several calls share the load or tile,
                // the last of them ends up selected.
                selectedPair = j;
                selectedProjection = k;
                selectedCall = i;
                (warning.kind == 0 ? selectedLoad : selectedTile) = static_cast<std::int32_t>(index);
                revealPending = true;
            }
        }
    }
}

// Copies the window's settings into the State and changes nothing in the Debugger itself.
// viewedImageAddress is the value framePass last stored, so the pass should run first for the
// address to match the chosen framebuffer.
void Debugger::publishTo(State& state) const {
    state.debugger.debuggerPaused = paused;
    DebuggerView& view = state.debugger.debuggerView;
    view.debuggerFramebufferIndex = viewFramebuffer;
    view.debuggerFramebufferAddress = static_cast<std::int32_t>(viewedImageAddress);
    view.debuggerDrawCallIndex = viewDrawCall;
    view.interpolationWeight = interpolationWeight;
    // The free camera as frame interpolation reads a workload's override: the first byte of the
    // flags, the view in rows 0-3 and the projection in rows 4-7.
    view.flags = (view.flags & ~std::uint64_t{0xFF}) | (freeCamera.enabled ? 1u : 0u);
    // Each copy writes a whole Matrix4 starting at the given row and runs on through the three
    // rows after it, so the rows must stay contiguous.
    std::memcpy(view.rows[0], &freeCamera.view, sizeof(Matrix4));
    std::memcpy(view.rows[4], &freeCamera.projection, sizeof(Matrix4));
}

// ============================================================================================
// [SECTION] Draw-call details
// ============================================================================================

namespace {

// Bundles what the tree functions need so that they can pass it down as one argument. It holds
// references to the arguments of Debugger::draw and must not outlive that call. keyOut and
// createPresetOut are how a button deep in the tree reports back to the caller.
struct DetailsContext {
    Debugger& debugger;
    Workload& workload;
    FramebufferTracker& tracker;
    TextureCache* textureCache;
    const DebuggerInput& input;
    DrawCallKey& keyOut;
    bool& createPresetOut;
};

void vertexContents(const Workload& w, const DrawCall& call) {
    const DrawData& d = w.drawData;
    // Each part is widened before the sum, since triangleCount * 3 could otherwise wrap in 32
    // bits.
    const std::uint64_t end = std::uint64_t{call.faceIndexStart} + std::uint64_t{call.triangleCount} * 3;
    // Prints one line per triangle corner, so a vertex shared by several triangles appears several
    // times. The leading number is the position in faceIndices, and INDEX is the vertex it refers
    // to.
    for (std::uint64_t i = call.faceIndexStart; i < end && i < d.faceIndices.size(); i++) {
        const std::uint32_t v = d.faceIndices[i];
        // These readers return 0 when an array is too short, so a vertex with partly recorded data
        // still gets a full line.
        auto f = [](const std::vector<float>& a, std::uint64_t k) { return k < a.size() ? static_cast<double>(a[k]) : 0.0; };
        auto u8 = [](const std::vector<std::uint8_t>& a, std::uint64_t k) { return k < a.size() ? unsigned{a[k]} : 0u; };
        auto u16 = [](const std::vector<std::uint16_t>& a, std::uint64_t k) { return k < a.size() ? unsigned{a[k]} : 0u; };
        const float4 tf = v < d.clipPositions.size() ? d.clipPositions[v] : float4{};
        const float4 scr = v < d.screenPositions.size() ? d.screenPositions[v] : float4{};
        // Positions take 3 values per vertex, texture coordinates 2 and normal or colour bytes 4,
        // so vertex 5 starts at 15, 10 and 20.
        const std::uint64_t p = std::uint64_t{v} * 3, t = std::uint64_t{v} * 2, n = std::uint64_t{v} * 4;
        ImGui::Text("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u FOG %u "
                    "LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
                    static_cast<unsigned>(i), v, f(d.posFloats, p), f(d.posFloats, p + 1), f(d.posFloats, p + 2),
                    f(d.tcFloats, t), f(d.tcFloats, t + 1), u8(d.normColBytes, n), u8(d.normColBytes, n + 1),
                    u8(d.normColBytes, n + 2), u8(d.normColBytes, n + 3), u16(d.viewProjIndices, v), u16(d.worldIndices, v),
                    u16(d.fogIndices, v), u16(d.lightIndices, v), u8(d.lightCounts, v), u16(d.lookAtIndices, v),
                    static_cast<double>(tf.x), static_cast<double>(tf.y), static_cast<double>(tf.z), static_cast<double>(tf.w),
                    static_cast<double>(scr.x), static_cast<double>(scr.y), static_cast<double>(scr.z));
    }
}

// Missing data is shown in two ways: an address out of range prints as 0, while a missing group or
// matrix leaves its heading with nothing below.
void worldMatrix(const Workload& w, const char* which, std::uint32_t index) {
    const DrawData& d = w.drawData;
    const std::uint32_t* segmented = at(d.worldSegmentedAddresses, index);
    const std::uint32_t* physical = at(d.worldPhysicalAddresses, index);
    ImGui::Text("%s matrix segmented address: 0x%08X", which, segmented != nullptr ? *segmented : 0u);
    ImGui::Text("%s matrix physical address: 0x%08X", which, physical != nullptr ? *physical : 0u);
    ImGui::Text("%s matrix group:", which);
    if (const std::uint32_t* group = at(d.worldGroupIndices, index)) {
        groupLine(w, *group);
    }
    ImGui::Text("%s matrix:", which);
    if (const Matrix4* m = at(d.worldTransforms, index)) {
        matrixRows(*m);
    }
}

void triangleContents(const Workload& w, const DrawCall& call) {
    const DrawData& d = w.drawData;
    const std::uint64_t end = std::uint64_t{call.rawVertexStart} + std::uint64_t{call.triangleCount} * 3;
    for (std::uint64_t i = call.rawVertexStart; i < end; i++) {
        // Stops at the first vertex that any of the three arrays lacks, because pointers are taken
        // into all of them below. Vertex 2 needs 12 position floats, 6 texture coordinates and 12
        // colour floats.
        if ((i + 1) * 4 > d.rawPosFloats.size() || (i + 1) * 2 > d.rawTcFloats.size() || (i + 1) * 4 > d.rawColFloats.size()) {
            break;
        }
        const float* p = &d.rawPosFloats[i * 4];
        const float* t = &d.rawTcFloats[i * 2];
        const float* c = &d.rawColFloats[i * 4];
        ImGui::Text("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", static_cast<unsigned>(i),
                    static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]), static_cast<double>(p[3]),
                    static_cast<double>(t[0]), static_cast<double>(t[1]), static_cast<double>(c[0]), static_cast<double>(c[1]),
                    static_cast<double>(c[2]), static_cast<double>(c[3]));
    }
}

// Opens the node on the way to a revealed load or tile (closing its siblings) and scrolls to it.
bool revealNode(const Debugger& debugger, std::int64_t globalIndex, std::int32_t selected) {
    if (!debugger.revealPending) {
        return false;
    }
    // With nothing selected the value is -1, which equals no index, so a reveal then closes every
    // node.
    const bool open = globalIndex == selected;
    // Applies to the next item submitted, so callers must create their tree node straight after
    // this call.
    ImGui::SetNextItemOpen(open, ImGuiCond_Always);
    return open;
}

void loadOperations(DetailsContext& c, const DrawCall& call) {
    for (std::uint32_t n = 0; n < call.loadCount; n++) {
        // The label shows the position within the call, but the selection is stored as a
        // frame-wide index, so the reveal must compare this one. With firstLoad 40, load #2 is
        // selected as 42.
        const std::uint64_t global = std::uint64_t{call.firstLoad} + n;
        const LoadOperation* load = at(c.workload.drawData.loadOperations, global);
        if (load == nullptr) {
            // Later indices are larger still, so there is nothing left to find. Leaving before
            // PushID keeps the ID stack balanced.
            break;
        }
        // All the nodes share the id string "Load operation"; the pushed number keeps their open
        // states separate.
        ImGui::PushID(static_cast<int>(n));
        const bool revealed = revealNode(c.debugger, static_cast<std::int64_t>(global), c.debugger.selectedLoad);
        if (ImGui::TreeNode("Load operation", "Load operation #%d:", static_cast<int>(n))) {
            if (revealed) {
                // A ratio of 0 brings the node to the top of the window.
                ImGui::SetScrollHereY(0.0f);
            }
            ImGui::Indent();
            drawDetailLines(loadOperationLines(*load));
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

// Shows nothing for an id the tracker does not hold. The find is needed because operator[] would
// add an empty entry.
void tileCopy(FramebufferTracker& tracker, std::uint64_t id) {
    auto found = tracker.tileCopies.find(id);
    if (found == tracker.tileCopies.end()) {
        return;
    }
    const TileCopy& copy = found->second;
    if (ImGui::TreeNode("Tile Copy", "Tile Copy ID %" PRIu64, id)) {
        ImGui::Text("Address %u / 0x%X", copy.address, copy.address);
        ImGui::Text("Left %u", copy.left);
        ImGui::Text("Top %u", copy.top);
        // right and bottom are exclusive: left 8 and right 40 give a width of 32.
        ImGui::Text("Width %u", copy.right - copy.left);
        ImGui::Text("Height %u", copy.bottom - copy.top);
        ImGui::TreePop();
    }
}

void textureTiles(DetailsContext& c, const DrawCall& call) {
    // Filtered (not point-sampled) draws outside copy mode ask a new replacement for Auto shift.
    const bool filtered = ((call.otherModeH >> 12) & 3u) != 0 && ((call.otherModeH >> 20) & 3u) != 2;
    // The hint is 2 for filtered draws and 0 otherwise. An otherModeH of 0x2000 has 2 in bits
    // 12-13 and 0 in bits 20-21, so it gives 2; adding 0x200000 sets bits 20-21 to 2 and gives 0.
    const std::int32_t shiftHint = filtered ? 2 : 0;
    ReplacementEditor editor;
    editor.textureCache = c.textureCache;
    editor.chooseImage = c.input.chooseReplacementImage;
    for (std::uint32_t n = 0; n < call.tileCount; n++) {
        const std::uint64_t global = std::uint64_t{call.firstTile} + n;
        const DrawCallTile* tile = at(c.workload.drawData.callTiles, global);
        if (tile == nullptr) {
            break;
        }
        ImGui::PushID(static_cast<int>(n));
        const bool revealed = revealNode(c.debugger, static_cast<std::int64_t>(global), c.debugger.selectedTile);
        if (ImGui::TreeNode("Texture tile", "Texture tile #%d:", static_cast<int>(n))) {
            if (revealed) {
                ImGui::SetScrollHereY(0.0f);
            }
            ImGui::Indent();
            drawDetailLines(drawCallTileLines(*tile));
            // For a tile taken from a framebuffer, the hash field serves as the id of a tile copy,
            // so the copy's details are shown. Other tiles get the replacement editor, which works
            // on the hash itself.
            if (tile->fromFramebuffer != 0) {
                tileCopy(c.tracker, tile->textureHash);
            } else {
                editor.draw(tile->textureHash, shiftHint);
            }
            // The button stands on the left of && so that it is drawn even when no dump callback
            // is set; a click then does nothing.
            if (ImGui::Button("Dump TMEM") && c.input.dumpTMEM) {
                c.input.dumpTMEM(tile->textureHash, c.workload.frameCounter);
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

void combineNode(const DrawCall& call) {
    // The first string is the node's id and the second its label, so the node stays open when the
    // combiner values change.
    if (!ImGui::TreeNode("Combine", "Combine: %u %u", call.colorCombiner[0], call.colorCombiner[1])) {
        return;
    }
    // Both cycles are listed whatever cycle type the call uses.
    for (unsigned cycle = 0; cycle < 2; cycle++) {
        ImGui::Text("Cycle #%u:", cycle);
        ImGui::Indent();
        ImGui::Text("Color: %s", colorCombinerFormula(call.colorCombiner, cycle).c_str());
        ImGui::Text("Alpha: %s", alphaCombinerFormula(call.colorCombiner, cycle).c_str());
        ImGui::Unindent();
    }
    ImGui::TreePop();
}

// Draws a collapsible list under a heading with one number in it. The format must hold exactly one
// unsigned conversion, matching value. The caller builds the lines even when the node is closed.
void lineNode(const char* id, const DetailLines& lines, const char* format, std::uint32_t value) {
    if (ImGui::TreeNode(id, format, value)) {
        drawDetailLines(lines);
        ImGui::TreePop();
    }
}

void drawCallBody(DetailsContext& c, const FramebufferPair& pair, const Projection& projection, const DrawCall& call) {
    ImGui::Indent();
    // The click is kept in a variable so that noteItem runs straight after the button, while it is
    // still ImGui's last item.
    const bool create = ImGui::Button("Create draw call mod");
    c.debugger.noteItem("Create draw call mod");
    if (create) {
        // keyOut is written only on a click, together with the flag that tells the caller to read
        // it.
        c.keyOut = DrawCallKey::fromDrawCall(call, c.workload.drawData.callTiles);
        c.createPresetOut = true;
    }
    drawDetailLines(changedAttributeLines(call.changedGroups));
    if (projection.type == ProjectionRectangle) {
        ImGui::Separator();
        drawDetailLines(rectangleLines(call));
    }
    ImGui::Separator();
    ImGui::Text("Triangle count: %u", call.triangleCount);
    // Calls with transforms find their vertices through faceIndices and have world matrices to
    // show. The others keep finished vertices in the raw arrays, which triangleContents reads.
    if (projection.usesTransforms()) {
        ImGui::Text("Face Indices Start: %u", call.faceIndexStart);
        if (ImGui::TreeNode("Vertex contents")) {
            vertexContents(c.workload, call);
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", unsigned{call.minWorldIndex},
                            unsigned{call.maxWorldIndex})) {
            worldMatrix(c.workload, "Min", call.minWorldIndex);
            worldMatrix(c.workload, "Max", call.maxWorldIndex);
            ImGui::TreePop();
        }
        ImGui::Separator();
    } else if (ImGui::TreeNode("Triangle contents")) {
        triangleContents(c.workload, call);
        ImGui::TreePop();
    }
    loadOperations(c, call);
    textureTiles(c, call);
    combineNode(call);
    // The blender lines need both mode words but are listed under the low one, so they are
    // appended before the node is drawn.
    DetailLines low = otherModeLowLines(call.otherModeL);
    const DetailLines blender = blenderLines(call.otherModeL, call.otherModeH);
    low.insert(low.end(), blender.begin(), blender.end());
    lineNode("Other mode low", low, "Other mode low: %u", call.otherModeL);
    lineNode("Other mode high", otherModeHighLines(call.otherModeH), "Other mode high: %u", call.otherModeH);
    lineNode("Geometry mode", geometryModeLines(call), "Geometry mode: %u", call.geometryMode);
    drawDetailLines(colorLines(call, pair.colorSiz == 3));
    // The flag passed to the callback chooses the shader: true for pixel, false for vertex. As
    // with the TMEM button, the callback is tested second so that the button still appears without
    // one.
    if (ImGui::Button("Dump Pixel Shader") && c.input.dumpShader) {
        c.input.dumpShader(call.renderParams, true);
    }
    if (ImGui::Button("Dump Vertex Shader") && c.input.dumpShader) {
        c.input.dumpShader(call.renderParams, false);
    }
    ImGui::Unindent();
}

// ============================================================================================
// [SECTION] Framebuffer pairs and projections
// ============================================================================================

const char* flushReasonText(std::uint32_t reason) {
    // Any value outside 1 to 5, including 0, gets the fallback text.
    switch (reason) {
    case 1: return "The next framebuffer pair samples from this color image.";
    case 2: return "The next framebuffer pair samples from this depth image.";
    case 3: return "The color image was changed.";
    case 4: return "The depth image was changed.";
    case 5: return "All display lists were processed.";
    default: return "No valid reason provided.";
    }
}

// Prints the rectangle's stored integers without converting them. viewportBlock builds its
// rectangle in quarter pixels, so 1280 there stands for 320 pixels.
void areaText(const char* label, const FixedPointRect& r) { ImGui::Text("%s %d %d %d %d", label, r.ulx, r.uly, r.lrx, r.lry); }

void pairHeaderBody(const FramebufferPair& pair) {
    ImGui::Indent();
    ImGui::Text("Display List Address: 0x%08X", pair.endDisplayListAddress);
    ImGui::Text("Display List Counter: %llu", static_cast<unsigned long long>(pair.endDisplayListCount));
    ImGui::TextUnformatted("Flush Reason:");
    ImGui::SameLine();
    ImGui::TextUnformatted(flushReasonText(pair.endReason));
    ImGui::Separator();
    ImGui::TextUnformatted("Color:");
    ImGui::Indent();
    ImGui::Text("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
    // Format and size are drawn through the shared detail lines, using names instead of raw
    // numbers.
    drawDetailLines({{0, "Color format:", imageFormatName(pair.colorFmt)}, {0, "Pixel size:", pixelSizeName(pair.colorSiz)}});
    ImGui::Text("Width: %u", unsigned{pair.colorWidth});
    ImGui::Unindent();
    ImGui::TextUnformatted("Depth:");
    ImGui::Indent();
    ImGui::Text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
    ImGui::Text("Read: %d", int{pair.depthRead});
    ImGui::Text("Write: %d", int{pair.depthWrite});
    ImGui::Unindent();
    areaText("Draw Color Area:", pair.drawExtents[0]);
    // The colour area is entry 0 and the depth area entry 2; entry 1 is not printed.
    areaText("Draw Depth Area:", pair.drawExtents[2]);
    ImGui::Unindent();
    ImGui::Separator();
}

void operationBody(const FramebufferOperation& op) {
    // Draws a single label and name through drawDetailLines, so these rows match the other
    // details.
    auto named = [](const char* label, std::string name) { drawDetailLines({{0, label, std::move(name)}}); };
    // Every case, including the default, opens one Indent that the Unindent after the switch
    // closes. A new case must do the same, or everything drawn below it shifts. op.kind also
    // decides which fields are read, so the others are not shown.
    switch (op.kind) {
    case FramebufferOperation::RAMUpload:
        ImGui::TextUnformatted("WriteChanges");
        ImGui::Indent();
        ImGui::Text("Address: 0x%08X", op.address);
        ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(op.id));
        break;
    case FramebufferOperation::TileCopy:
        ImGui::TextUnformatted("CreateTileCopy");
        ImGui::Indent();
        ImGui::Text("Address (Operation): 0x%08X", op.address);
        ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(op.id));
        ImGui::Text("Address (Tile): 0x%08X", op.region.address);
        ImGui::Text("Left: %u", op.region.firstColumn);
        ImGui::Text("Top: %u", op.region.firstRow);
        ImGui::Text("Right: %u", op.region.endColumn);
        ImGui::Text("Bottom: %u", op.region.endRow);
        named("Pixel Size:", pixelSizeName(op.region.pixelSize));
        named("Pixel Format:", imageFormatName(op.region.format));
        break;
    case FramebufferOperation::TileReinterpretation:
        ImGui::TextUnformatted("ReinterpretTile");
        ImGui::Indent();
        ImGui::Text("Source Tile ID: %llu", static_cast<unsigned long long>(op.sourceId));
        named("Source Pixel Size:", pixelSizeName(op.sourceSiz));
        named("Source Pixel Format:", imageFormatName(op.sourceFmt));
        ImGui::Text("Destination Tile ID: %llu", static_cast<unsigned long long>(op.id));
        named("Destination Pixel Size:", pixelSizeName(op.destinationSiz));
        named("Destination Pixel Format:", imageFormatName(op.destinationFmt));
        ImGui::Text("UL Scale S: %d", int{op.flags[0]});
        ImGui::Text("UL Scale T: %d", int{op.flags[1]});
        // The second number here and in the mask line is a constant 0; only the column values come
        // from the operation.
        ImGui::Text("Texel Shift: %u %u", static_cast<unsigned>(op.columnOffset), 0u);
        ImGui::Text("Texel Mask: 0x%X 0x%X", static_cast<unsigned>(op.columnStep), 0u);
        ImGui::Text("TLUT Hash: 0x%016llx", static_cast<unsigned long long>(op.paletteHash));
        break;
    default:
        ImGui::TextUnformatted("Unknown");
        ImGui::Indent();
        break;
    }
    ImGui::Unindent();
}

void operationList(const char* title, const std::vector<FramebufferOperation>& operations) {
    // The empty check comes first, so a pair without operations gets no node at all.
    if (operations.empty() || !ImGui::TreeNode(title)) {
        return;
    }
    for (std::size_t n = 0; n < operations.size(); n++) {
        ImGui::PushID(static_cast<int>(n));
        const std::string label = "Operation #" + std::to_string(n);
        if (ImGui::TreeNode(label.c_str())) {
            // Puts the first line of the body, the operation's name, beside its node's label.
            ImGui::SameLine();
            operationBody(operations[n]);
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
    ImGui::TreePop();
}

// Shows the viewport, the rectangle worked out from it and the matrices of one projection.
// Everything is looked up by transformIndex, and arrays too short for it fall back to defaults or
// leave a bare label.
void viewportBlock(const Workload& w, const Projection& projection) {
    const DrawData& d = w.drawData;
    const std::uint32_t t = projection.transformIndex;
    const RSPViewport viewport = t < d.rspViewports.size() ? d.rspViewports[t] : RSPViewport{};
    std::int16_t r[4] = {0, 0, 0, 0};
    // There are four ratios per transform, so transform 2 needs 12 records and reads 8 to 11. If
    // they are missing, the zeros above collapse the rectangle to the translate point.
    if ((std::uint64_t{t} + 1) * 4 <= d.clipRatioRecords.size()) {
        std::copy_n(d.clipRatioRecords.begin() + std::ptrdiff_t{t} * 4, 4, r);
    }
    const float* s = viewport.scale;
    const float* o = viewport.translate;
    // Each edge is translate - ratio * scale, in quarter pixels. With scale 160, translate 160 and
    // ratios 1 and -1, the left edge is (160 - 160) * 4 = 0 and the right edge (160 + 160) * 4 =
    // 1280.
    const FixedPointRect rect =
        FixedPointRect::fromCorners(roundHalfAway((o[0] - r[0] * s[0]) * 4.0f), roundHalfAway((o[1] - r[1] * s[1]) * 4.0f),
                                    roundHalfAway((o[0] - r[2] * s[0]) * 4.0f), roundHalfAway((o[1] - r[3] * s[1]) * 4.0f));
    ImGui::Separator();
    ImGui::Text("Viewport Scale: %f %f %f", static_cast<double>(s[0]), static_cast<double>(s[1]), static_cast<double>(s[2]));
    ImGui::Text("Viewport Translate: %f %f %f", static_cast<double>(o[0]), static_cast<double>(o[1]), static_cast<double>(o[2]));
    ImGui::Text("Viewport Clip Ratios: %d %d %d %d", r[0], r[1], r[2], r[3]);
    areaText("Viewport Rect:", rect);
    ImGui::Separator();
    ImGui::TextUnformatted("Matrix group:");
    if (const std::uint32_t* group = at(d.projectionGroupIndices, t)) {
        groupLine(w, *group);
    }
    // Pointers avoid copying the matrix lists just to print one entry from each.
    const std::pair<const char*, const std::vector<Matrix4>*> matrices[] = {
        {"View (estimate):", &d.viewEstimates},
        {"Projection (estimate):", &d.projectionEstimates},
        {"Merged projection (RSP):", &d.viewProjTransforms},
    };
    for (const auto& [label, list] : matrices) {
        ImGui::TextUnformatted(label);
        if (const Matrix4* m = at(*list, t)) {
            matrixRows(*m);
        }
        ImGui::Separator();
    }
    ImGui::Separator();
}

// Sets a header open on the path to the selection (closed otherwise) while a reveal is pending.
void revealHeader(const Debugger& debugger, bool onPath) {
    if (debugger.revealPending) {
        // Must be called right before the header it is meant for. Without a pending reveal nothing
        // is forced, and the user's own open and closed headers stay as they are.
        ImGui::SetNextItemOpen(onPath, ImGuiCond_Always);
    }
}

// Draws a pair's projections and their calls, applying highlights on the way. The workload is
// changed only through highlightColor, and this works because framePass has already run in the
// same draw.
void projectionTree(DetailsContext& c, std::uint32_t j, FramebufferPair& pair, bool pairHovered) {
    Debugger& debugger = c.debugger;
    ImGui::Indent();
    for (std::uint32_t k = 0; k < liveProjectionCount(pair); k++) {
        Projection& projection = pair.projections[k];
        // Labels such as "Call #0" repeat under each projection, so the indices pushed at each
        // level keep the headers' ids unique.
        ImGui::PushID(static_cast<int>(k));
        revealHeader(debugger, debugger.selectedPair == j && debugger.selectedProjection == k);
        const std::string projectionName = projectionLabel(c.workload, j, k);
        const bool open = ImGui::CollapsingHeader(projectionName.c_str());
        debugger.noteItem(projectionName);
        // A hovered pair header counts as hovering all its projections. The item is checked here,
        // before the body below submits others.
        const bool projectionHovered = pairHovered || ImGui::IsItemHovered();
        if (projectionHovered) {
            highlightProjection(projection);
        }
        if (open) {
            ImGui::Text("Scissor: %d %d %d %d", projection.scissor.ulx, projection.scissor.uly, projection.scissor.lrx,
                        projection.scissor.lry);
            ImGui::Separator();
            // Projections without transforms have no viewport or matrices to look up.
            if (projection.usesTransforms()) {
                viewportBlock(c.workload, projection);
            }
            for (std::uint32_t i = 0; i < liveCallCount(projection); i++) {
                DrawCall& call = projection.drawCalls[i];
                ImGui::PushID(static_cast<int>(i));
                const bool selected =
                    debugger.selectedPair == j && debugger.selectedProjection == k && debugger.selectedCall == i;
                revealHeader(debugger, selected);
                const std::string label = "Call #" + std::to_string(i);
                const bool callOpen = ImGui::CollapsingHeader(label.c_str());
                debugger.noteItem(label);
                // Scrolls only in the frame of the reveal; otherwise the window would jump back to
                // the selection and could not be scrolled by hand.
                if (debugger.revealPending && selected) {
                    ImGui::SetScrollHereY(0.0f);
                }
                // This has to come before drawCallBody, since afterwards ImGui's last item would
                // be something inside the body.
                if (ImGui::IsItemHovered()) {
                    call.highlightColor = debuggerHighlightColor;
                }
                if (callOpen) {
                    drawCallBody(c, pair, projection, call);
                }
                ImGui::PopID();
            }
        }
        ImGui::PopID();
    }
    ImGui::Unindent();
}

// Draws one header per framebuffer pair with its state, its operations and its projections. A
// pending reveal opens the headers on the path to the selection and closes the rest, and
// Debugger::draw clears the flag afterwards.
void pairTree(DetailsContext& c) {
    Debugger& debugger = c.debugger;
    for (std::uint32_t j = 0; j < livePairCount(c.workload); j++) {
        FramebufferPair& pair = c.workload.fbPairs[j];
        ImGui::PushID(static_cast<int>(j));
        revealHeader(debugger, debugger.selectedPair == j);
        const std::string pairName = framebufferPairLabel(j);
        const bool open = ImGui::CollapsingHeader(pairName.c_str());
        debugger.noteItem(pairName);
        // Read before the body is drawn, while the header is still the last item, and then handed
        // down to projectionTree.
        const bool hovered = ImGui::IsItemHovered();
        if (hovered) {
            highlightPair(pair);
        }
        if (open) {
            pairHeaderBody(pair);
            // Both operation lists number their entries from 0, so each gets an ID scope of its
            // own.
            ImGui::PushID("start");
            operationList("Framebuffer Operations(Start)", pair.startOperations);
            ImGui::PopID();
            ImGui::PushID("end");
            operationList("Framebuffer Operations(End)", pair.endOperations);
            ImGui::PopID();
            projectionTree(c, j, pair, hovered);
        }
        ImGui::PopID();
    }
}

// ============================================================================================
// [SECTION] The window
// ============================================================================================

void listSections(Workload& w, DetailsContext& c) {
    // Draws the sections that belong to the whole frame; those without data are left out. It runs
    // before pairTree so that a click on a warning is revealed in the same frame.
    Debugger& debugger = c.debugger;
    // The empty test comes first so that no header is submitted when there is nothing to list.
    if (!w.debugMessages.empty() && ImGui::CollapsingHeader("Warnings")) {
        for (std::size_t n = 0; n < w.debugMessages.size(); n++) {
            // Two warnings may have the same text, and the pushed index keeps their ids apart.
            ImGui::PushID(static_cast<int>(n));
            if (ImGui::Selectable(w.debugMessages[n].text.c_str())) {
                debugger.navigateToWarning(w, w.debugMessages[n]);
            }
            ImGui::PopID();
        }
    }
    if (!w.s2dCommands.empty()) {
        auto highlightCommand = [&](const S2DCommand& command) {
            // The indices come straight from recorded bytes, so they are checked before use. The
            // pair is tested first because the projection test indexes with it.
            if (command.pair >= livePairCount(w) || command.projection >= liveProjectionCount(w.fbPairs[command.pair])) {
                return;
            }
            Projection& projection = w.fbPairs[command.pair].projections[command.projection];
            // Counts in 64 bits so that firstCall + callCount cannot wrap, and skips calls past
            // the projection's live ones.
            for (std::uint64_t i = command.firstCall; i < std::uint64_t{command.firstCall} + command.callCount; i++) {
                if (i < liveCallCount(projection)) {
                    projection.drawCalls[i].highlightColor = debuggerHighlightColor;
                }
            }
        };
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        // Hovering the section's header highlights the calls of all commands, even while the
        // section is closed. The check must directly follow the header.
        if (ImGui::IsItemHovered()) {
            for (const auto& bytes : w.s2dCommands) {
                highlightCommand(s2dCommand(bytes));
            }
        }
        if (open) {
            ReplacementEditor editor;
            editor.textureCache = c.textureCache;
            editor.chooseImage = c.input.chooseReplacementImage;
            for (std::size_t n = 0; n < w.s2dCommands.size(); n++) {
                const S2DCommand command = s2dCommand(w.s2dCommands[n]);
                ImGui::PushID(static_cast<int>(n));
                const std::string label = "Command #" + std::to_string(n);
                const bool commandOpen = ImGui::CollapsingHeader(label.c_str());
                if (ImGui::IsItemHovered()) {
                    highlightCommand(command);
                }
                if (commandOpen) {
                    // Commands pass a fixed shift hint of 2, whereas textureTiles works out its
                    // hint from the call's filter and cycle bits.
                    editor.draw(command.hash, 2);
                }
                ImGui::PopID();
            }
        }
    }
    const DrawData& d = w.drawData;
    if (!d.rspFogs.empty() && ImGui::CollapsingHeader("Fog")) {
        for (std::size_t n = 0; n < d.rspFogs.size(); n++) {
            ImGui::Text("Fog #%zu: Mul %f Offset %f", n, static_cast<double>(d.rspFogs[n].mul),
                        static_cast<double>(d.rspFogs[n].offset));
        }
    }
    if (!d.rspLights.empty() && ImGui::CollapsingHeader("Lights")) {
        for (std::size_t n = 0; n < d.rspLights.size(); n++) {
            // Positions and colours are printed as stored, without scaling.
            const RSPLight& l = d.rspLights[n];
            ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", n,
                        static_cast<double>(l.posDir[0]), static_cast<double>(l.posDir[1]), static_cast<double>(l.posDir[2]),
                        static_cast<double>(l.col[0]), static_cast<double>(l.col[1]), static_cast<double>(l.col[2]),
                        static_cast<double>(l.colc[0]), static_cast<double>(l.colc[1]), static_cast<double>(l.colc[2]), l.kc,
                        l.kl, l.kq);
        }
    }
    if (!d.rspLookAts.empty() && ImGui::CollapsingHeader("LookAt")) {
        for (std::size_t n = 0; n < d.rspLookAts.size(); n++) {
            const RSPLookAt& l = d.rspLookAts[n];
            ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", n, static_cast<double>(l.x[0]), static_cast<double>(l.x[1]),
                        static_cast<double>(l.x[2]), static_cast<double>(l.y[0]), static_cast<double>(l.y[1]),
                        static_cast<double>(l.y[2]));
        }
    }
    if (d.modifyEntries.size() >= 2 && ImGui::CollapsingHeader("Modify")) {
        // Entries come in pairs of a packed location and a value. Testing n + 1 leaves out an
        // unpaired last entry.
        for (std::size_t n = 0; n + 1 < d.modifyEntries.size(); n += 2) {
            const std::uint32_t where = d.modifyEntries[n];
            // The lowest bit tells Z from XY and the remaining bits are the number shown: 13
            // prints "Modify Z" with #6, and 12 prints "Modify XY" with #6.
            ImGui::TextUnformatted((where & 1u) != 0 ? "Modify Z" : "Modify XY");
            ImGui::SameLine();
            ImGui::Text("#%u: %u (Raw value)", where >> 1, d.modifyEntries[n + 1]);
        }
    }
}

} // namespace

void Debugger::draw(Workload& workload, const VI& vi, FramebufferTracker& framebufferTracker, TextureCache* textureCache,
                    DrawCallKey& keyOut, bool& createPresetOut, const DebuggerInput& input) {
    // Cleared in every frame so that the caller sees true only in the frame of the click. keyOut
    // is not reset and means something only while this flag is true.
    createPresetOut = false;
    DetailsContext c{*this, workload, framebufferTracker, textureCache, input, keyOut, createPresetOut};
    // EndChild must be called whatever BeginChild returns, so the result is not tested and the
    // function has no early return.
    ImGui::BeginChild("##debugger", ImVec2(0, 0), false, 0);
    // Reacts to the change from up to down, so holding the key toggles the pause once and not in
    // every frame.
    const bool pausePressed = input.pauseKeyDown && !pauseKeyWasDown;
    pauseKeyWasDown = input.pauseKeyDown;
    // The label is chosen before the toggle, so after a click the button shows its new text from
    // the next frame on.
    const char* pauseLabel = paused ? "Resume (F4)" : "Pause (F4)";
    const bool pauseClicked = ImGui::Button(pauseLabel);
    noteItem(pauseLabel);
    // A click and a key press in the same frame are joined into one toggle and do not cancel out.
    if (pauseClicked || pausePressed) {
        paused = !paused;
    }
    const std::int32_t pairCount = static_cast<std::int32_t>(livePairCount(workload));
    ImGui::SliderInt("View Framebuffer", &viewFramebuffer, -1, pairCount - 1, "%d");
    noteItem("View Framebuffer");
    // The new workload may have fewer pairs than the one the slider was set for. With no pairs,
    // the limit is -1, which means no framebuffer is viewed.
    viewFramebuffer = std::min(viewFramebuffer, pairCount - 1);
    ImGui::SameLine();
    // Without a chosen framebuffer the depth option has no effect, so it is greyed out but keeps
    // its value.
    ImGui::BeginDisabled(viewFramebuffer < 0);
    ImGui::Checkbox("View Depth Buffer", &viewDepthBuffer);
    ImGui::EndDisabled();
    const std::int32_t callTotal = static_cast<std::int32_t>(workload.drawCallTotal);
    // -1 is the lowest setting. The upper end is the total itself, unlike the framebuffer slider,
    // which stops one below its count.
    ImGui::SliderInt("View Draw Call", &viewDrawCall, -1, callTotal, "%d");
    noteItem("View Draw Call");
    viewDrawCall = std::min(viewDrawCall, callTotal);
    ImGui::SliderFloat("Interpolation Weight", &interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);
    ImGui::Separator();
    // Placed after the view checkboxes, so that a change shows in the same frame, and before the
    // sections and trees, whose hover highlights it would otherwise overwrite.
    const DebuggerFrameStats stats = framePass(workload);
    ImGui::TextUnformatted("Frame stats");
    ImGui::Text("Draw calls: %u", stats.drawCalls);
    ImGui::Text("Triangles: %u", stats.triangles);
    ImGui::Text("Framebuffer Pairs: %u", stats.framebufferPairs);
    ImGui::Text("RDRAM Synchronizations: %u", stats.rdramSynchronizations);
    ImGui::Separator();
    const bool cameraToggled = ImGui::Checkbox("Free Camera Enabled", &freeCamera.enabled);
    noteItem("Free Camera Enabled");
    // Seeds the camera only at the moment it is switched on; doing so in every frame would undo
    // the user's movements.
    if (cameraToggled && freeCamera.enabled) {
        for (std::uint32_t j = 0; j < livePairCount(workload); j++) {
            const FramebufferPair& pair = workload.fbPairs[j];
            for (std::uint32_t k = 0; k < liveProjectionCount(pair); k++) {
                // The break leaves only the inner loop, so the first perspective projection of
                // each pair is tried in turn and the last successful seed stays.
                if (pair.projections[k].type == ProjectionPerspective) {
                    setFreeCameraFromProjection(workload, j, k);
                    break;
                }
            }
        }
    }
    if (ImGui::CollapsingHeader("VI")) {
        ImGui::Indent();
        drawDetailLines(viLines(vi));
        ImGui::Unindent();
    }
    listSections(workload, c);
    ImGui::Separator();
    pairTree(c);
    // Cleared once the trees have used it, so that a reveal lasts one frame. Requests from the
    // picker popup or a warning must therefore be made before pairTree runs.
    revealPending = false;
    ImGui::EndChild();
}

} // namespace Vosk
