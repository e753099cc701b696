// The debugger window over synthetic workloads: the frame pass's colours and counts, warning
// navigation, the window drawn in headless ImGui frames (pause key, slider limits, the reveal of a
// selection through every part of a draw call's details), the copy of its settings into the State,
// and the blender analysis lines of the details.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "headless_imgui.h"
#include "synthetic_frame.h"
#include "vosk/core/framebuffer_tracker.h"
#include "vosk/core/rdp.h"
#include "vosk/core/state.h"
#include "vosk/tools/debugger.h"
#include "vosk/tools/draw_call_text.h"

namespace {

using synthetic::addProjection;
using Vosk::DrawCall;
using Vosk::Workload;

// A world matrix with its transform group.
void addWorld(Workload& w, std::uint32_t groupId) {
    // Appends one entry to five parallel lists, so world i has its group index, matrix and both
    // addresses at index i. Tests name worlds by the order of these calls.
    Vosk::DrawData& d = w.drawData;
    Vosk::MatrixGroup group;
    group.id = groupId;
    d.transformGroups.push_back(group);
    // The group is pushed first, so size() - 1 is its index. Read before the push, it would name
    // the group before it.
    d.worldGroupIndices.push_back(static_cast<std::uint32_t>(d.transformGroups.size() - 1));
    d.worldTransforms.push_back(Vosk::identityMatrix());
    // Both addresses use the size after the matrix was pushed, at 64 bytes per matrix: the first
    // world gets 0x06000040 and 0x00200040, the second 0x06000080 and 0x00200080.
    d.worldSegmentedAddresses.push_back(0x06000000u + static_cast<std::uint32_t>(d.worldTransforms.size()) * 64);
    d.worldPhysicalAddresses.push_back(0x00200000u + static_cast<std::uint32_t>(d.worldTransforms.size()) * 64);
}

// Appends tiles to the frame's tile records with these native-sampler words; returns the call.
DrawCall tiledCall(Workload& w, std::initializer_list<std::uint32_t> nativeWords) {
    DrawCall call;
    // Taken before the loop adds tiles, so that the range [firstTile, firstTile + tileCount)
    // covers exactly this call's tiles. An empty word list gives a call with tileCount 0.
    call.firstTile = static_cast<std::uint32_t>(w.drawData.callTiles.size());
    call.tileCount = static_cast<std::uint32_t>(nativeWords.size());
    for (std::uint32_t word : nativeWords) {
        Vosk::DrawCallTile tile;
        // The size is read before the push, so the hash is 0x1000 plus the tile's own index:
        // 0x1000 for the frame's first tile, 0x1001 for the second. The window test looks for the
        // first one in the drawn text.
        tile.textureHash = 0x1000 + w.drawData.callTiles.size();
        w.drawData.callTiles.push_back(tile);
        // callTiles and rdpTiles grow together, one entry each per word, so that one index finds
        // both the call's view of a tile and its native-sampler word.
        Vosk::RDPTile gpu;
        gpu.nativeSampler = word;
        w.drawData.rdpTiles.push_back(gpu);
    }
    return call;
}

// Adds a pair at index fbPairCount and returns a reference into the vector. The next addPair may
// reallocate it, so callers finish with one pair before they add another.
Vosk::FramebufferPair& addPair(Workload& w, std::uint32_t color, std::uint32_t depth) {
    Vosk::FramebufferPair pair;
    pair.colorAddress = color;
    pair.depthAddress = depth;
    pair.colorSiz = 2;
    pair.colorWidth = 320;
    // Brings the vector to the count in use before the push. Otherwise entries past fbPairCount
    // would stay in front and the new pair would lie beyond the counted range.
    w.fbPairs.resize(w.fbPairCount);
    w.fbPairs.push_back(std::move(pair));
    w.fbPairCount++;
    return w.fbPairs.back();
}

// Empties the pair, group and world lists whatever a default Workload puts in them, so that the
// first addWorld makes world 0 and the first addPair makes pair 0. The tests rely on those
// indices.
Workload emptyWorkload() {
    Workload w;
    w.fbPairs.clear();
    w.fbPairCount = 0;
    w.drawData.transformGroups.clear();
    w.drawData.worldGroupIndices.clear();
    w.drawData.worldTransforms.clear();
    w.drawData.worldSegmentedAddresses.clear();
    w.drawData.worldPhysicalAddresses.clear();
    return w;
}

// A call whose world range is the single matrix `world`, which leaves no doubt about the group
// that colours it. Its two triangles feed the triangle sum in the count test, and it names no
// tiles.
DrawCall worldCall(std::uint16_t world) {
    DrawCall call;
    call.minWorldIndex = world;
    call.maxWorldIndex = world;
    call.triangleCount = 2;
    return call;
}

// Runs the frame pass and reads back the colour it left on one call. It looks in pair 0 only, so
// the workload needs at least one pair with that projection and call.
std::uint32_t pass(Vosk::Debugger& debugger, Workload& w, std::uint32_t projection, std::uint32_t call) {
    debugger.framePass(w);
    return w.fbPairs[0].projections[projection].drawCalls[call].highlightColor;
}

TEST(DebuggerFramePass, ColoursFollowTheViewSwitches) {
    // World 0 in group 0, world 1 ungrouped (-1), worlds 2 and 3 in groups 0x1234 and 0x5678.
    Workload w = emptyWorkload();
    // Each id gets its own world and group, so here the world index and the group index are the
    // same number, 0 to 3.
    for (std::uint32_t id : {0u, 0xFFFFFFFFu, 0x1234u, 0x5678u}) {
        addWorld(w, id);
    }
    Vosk::FramebufferPair& pair = addPair(w, 0x100000, 0x200000);
    addProjection(pair, Vosk::ProjectionPerspective, {worldCall(0), worldCall(1), worldCall(2), worldCall(3)});
    // Elements of a braced list are evaluated left to right, so the calls take tiles 0-1, 2-3 and
    // 4-5, and the last one an empty range at 6. Their words cover all, some, no native tiles and
    // no tile at all.
    addProjection(pair, Vosk::ProjectionRectangle,
                  {tiledCall(w, {1, 1}), tiledCall(w, {1, 0}), tiledCall(w, {0, 0}), tiledCall(w, {})});
    // Recomputes the colour independently of the pass. The draws have names because their order
    // matters: r1 must come first, although the grouped colour uses r2 in its first channel. For
    // draws between 0 and 1, a group gets red from 0.25 to 1 with a little green, an ungrouped
    // matrix the same range in blue.
    auto expectedGroupColor = [](std::uint32_t seed, bool ungrouped) {
        const float r1 = Vosk::randomFloat(seed);
        const float r2 = Vosk::randomFloat(seed);
        return ungrouped ? Vosk::floatColorToRGBA32({0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f})
                         : Vosk::floatColorToRGBA32({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f});
    };
    struct Case {
        const char* label;
        bool groups;
        bool native;
        std::uint32_t projection;
        std::uint32_t call;
        std::uint32_t expected;
    };
    // Ungrouped matrices share the id 0xFFFFFFFF, so a colour seeded by it would be the same for
    // all of them; the expected seed is the world index, 1. The last row expects the no-tile
    // colour because worldCall gives its calls no tiles.
    const Case cases[] = {
        {"no switch: no colour", false, false, 0, 2, 0},
        {"group id 0", true, false, 0, 0, Vosk::floatColorToRGBA32(Vosk::DebuggerColors::groupZero)},
        {"ungrouped: seeded by the world index", true, false, 0, 1, expectedGroupColor(1, true)},
        {"group: seeded by its id", true, false, 0, 2, expectedGroupColor(0x1234, false)},
        {"another group", true, false, 0, 3, expectedGroupColor(0x5678, false)},
        {"groups colour no rectangle", true, false, 1, 0, 0},
        {"all tiles native", false, true, 1, 0, Vosk::floatColorToRGBA32(Vosk::DebuggerColors::allNative)},
        {"some tiles native", false, true, 1, 1, Vosk::floatColorToRGBA32(Vosk::DebuggerColors::someNative)},
        {"no tile native", false, true, 1, 2, Vosk::floatColorToRGBA32(Vosk::DebuggerColors::noNative)},
        {"no tiles", false, true, 1, 3, Vosk::floatColorToRGBA32(Vosk::DebuggerColors::noTile)},
        {"native samplers win over groups", true, true, 0, 2, Vosk::floatColorToRGBA32(Vosk::DebuggerColors::noTile)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The debugger is new for each row but the workload is shared, so the pass must replace
        // older colours. Call (0, 2), for example, has been through the group rows before the last
        // row expects the no-tile colour there.
        Vosk::Debugger debugger;
        debugger.viewTransformGroups = c.groups;
        debugger.viewNativeSamplers = c.native;
        EXPECT_EQ(pass(debugger, w, c.projection, c.call), c.expected);
    }
    // Without this check the group rows would also pass if both seeds led to one colour.
    EXPECT_NE(expectedGroupColor(0x1234, false), expectedGroupColor(0x5678, false));

    // A group keeps its colour in the next frame, where its matrix has another index and the
    // calls are in another order.
    Vosk::Debugger debugger;
    debugger.viewTransformGroups = true;
    const std::uint32_t first = pass(debugger, w, 0, 2);
    Workload next = emptyWorkload();
    for (std::uint32_t id : {0x5678u, 0x9999u, 0x1234u}) {
        addWorld(next, id);
    }
    // Call 1 draws with world 2, whose group is 0x1234, so it must match the colour that call 2
    // had in the first frame.
    addProjection(addPair(next, 0x100000, 0x200000), Vosk::ProjectionPerspective, {worldCall(1), worldCall(2)});
    EXPECT_EQ(pass(debugger, next, 0, 1), first);

    // The call the picker popup hovers keeps the highlight through the pass; with no entry
    // hovered the triple reads (0, 0, 0), and the frame's first call still gets its colour.
    debugger.hoveredPair = 0;
    debugger.hoveredProjection = 0;
    debugger.hoveredCall = 1;
    debugger.pickerHovering = true;
    // Puts the highlight on the call by hand. Group colouring is still switched on, so a pass that
    // ignored the hover would overwrite it with the colour of group 0x1234.
    next.fbPairs[0].projections[0].drawCalls[1].highlightColor = Vosk::debuggerHighlightColor;
    debugger.framePass(next);
    EXPECT_EQ(next.fbPairs[0].projections[0].drawCalls[1].highlightColor, Vosk::debuggerHighlightColor);
    debugger.hoveredCall = 0;
    // The triple (0, 0, 0) also names a real call, so the flag and not the indices has to tell
    // whether something is hovered.
    debugger.pickerHovering = false;
    // The highlight is planted on call 0 so that its replacement can be seen: the call uses world
    // 1, and the pass must give it the colour of group 0x9999.
    next.fbPairs[0].projections[0].drawCalls[0].highlightColor = Vosk::debuggerHighlightColor;
    debugger.framePass(next);
    EXPECT_EQ(next.fbPairs[0].projections[0].drawCalls[0].highlightColor, expectedGroupColor(0x9999, false));
}

// Builds three pairs with distinct colour and depth addresses, so that the noted address tells
// both which pair was picked and which of its two images.
TEST(DebuggerFramePass, CountsTheFrameAndNotesTheShownImage) {
    Workload empty = emptyWorkload();
    Vosk::Debugger debugger;
    const Vosk::DebuggerFrameStats none = debugger.framePass(empty);
    // The counters are added up so that one comparison covers all four for a frame without pairs.
    EXPECT_EQ(none.drawCalls + none.triangles + none.framebufferPairs + none.rdramSynchronizations, 0u);

    Workload w = emptyWorkload();
    addWorld(w, 0);
    addProjection(addPair(w, 0x100000, 0x180000), Vosk::ProjectionPerspective, {worldCall(0), worldCall(0)});
    Vosk::FramebufferPair& synced = addPair(w, 0x200000, 0x280000);
    synced.syncRequired = 1;
    addProjection(synced, Vosk::ProjectionPerspective, {worldCall(0)});
    // A default DrawCall counts as a call but adds no triangles: 2 + 1 + 1 calls make 4, while the
    // three world calls with 2 triangles each make 6.
    addProjection(addPair(w, 0x300000, 0x380000), Vosk::ProjectionRectangle, {DrawCall{}});
    // The view index counts from 0, so 1 means the synced pair: its colour address 0x200000 is
    // expected first, then its depth address 0x280000 once the depth view is on.
    debugger.viewFramebuffer = 1;
    Vosk::DebuggerFrameStats stats = debugger.framePass(w);
    EXPECT_EQ(stats.drawCalls, 4u);
    EXPECT_EQ(stats.triangles, 6u);
    EXPECT_EQ(stats.framebufferPairs, 3u);
    EXPECT_EQ(stats.rdramSynchronizations, 2u); // the flagged pair and the last one
    EXPECT_EQ(debugger.viewedImageAddress, 0x200000u);
    debugger.viewDepthBuffer = true;
    debugger.framePass(w);
    EXPECT_EQ(debugger.viewedImageAddress, 0x280000u);
    // No pair shown: the address stays as it was.
    debugger.viewFramebuffer = -1;
    debugger.framePass(w);
    EXPECT_EQ(debugger.viewedImageAddress, 0x280000u);
}

TEST(DebuggerWarnings, AClickSelectsWhatTheWarningNames) {
    // Two projections; loads 0-2 and tiles 0-1 of call (0,0,0), loads 2-4 and tiles 2-3 of (0,1,1).
    Workload w = emptyWorkload();
    Vosk::FramebufferPair& pair = addPair(w, 0x100000, 0x200000);
    // Load 2 belongs to both a (0-2) and c (2-4), which makes the tie that a table row resolves.
    // Call b has an empty load range, so it must not match any load.
    DrawCall a, b, c;
    a.firstLoad = 0, a.loadCount = 3, a.firstTile = 0, a.tileCount = 2;
    b.firstLoad = 5, b.loadCount = 0;
    c.firstLoad = 2, c.loadCount = 3, c.firstTile = 2, c.tileCount = 2;
    addProjection(pair, Vosk::ProjectionRectangle, {a});
    addProjection(pair, Vosk::ProjectionRectangle, {b, c});
    // The meaning of indices depends on kind: for 0 and 1 the first entry is a load or tile index
    // of the whole frame, for 2 the three entries are pair, projection and call. `selected`,
    // `load` and `tile` are the selection expected afterwards.
    struct Case {
        const char* label;
        std::uint32_t kind;
        std::uint32_t indices[3];
        bool reveals;
        Vosk::DrawCallRef selected;
        std::int32_t load;
        std::int32_t tile;
    };
    const Case cases[] = {
        {"load held by one call", 0, {1, 0, 0}, true, {0, 0, 0}, 1, -1},
        {"load held by two: the last wins", 0, {2, 0, 0}, true, {0, 1, 1}, 2, -1},
        {"tile", 1, {3, 0, 0}, true, {0, 1, 1}, -1, 3},
        {"draw call", 2, {0, 1, 0}, true, {0, 1, 0}, -1, -1},
        {"load outside every call", 0, {9, 0, 0}, false, {7, 7, 7}, 5, 6},
        {"unknown kind", 4, {0, 0, 0}, false, {7, 7, 7}, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Vosk::Debugger debugger;
        // Start values that differ from what a successful navigation selects. A warning that finds
        // no call must leave 7, 7, 7 and load 5, tile 6 as they are.
        debugger.selectedPair = debugger.selectedProjection = debugger.selectedCall = 7;
        debugger.selectedLoad = 5;
        debugger.selectedTile = 6;
        Vosk::DebugMessage warning;
        warning.kind = c.kind;
        // Arrays can't be assigned, so the bytes are copied. Inside this loop c is the table row
        // and hides the draw call c above.
        std::memcpy(warning.indices, c.indices, sizeof warning.indices);
        debugger.navigateToWarning(w, warning);
        EXPECT_EQ(debugger.revealPending, c.reveals);
        EXPECT_EQ((Vosk::DrawCallRef{debugger.selectedPair, debugger.selectedProjection, debugger.selectedCall}), c.selected);
        // Only the field that a warning names is compared: the load for a found load, the tile for
        // a tile. The -1 in the other column of those rows is not checked. Every other row,
        // including the load that no call holds, compares both, so the draw call row requires load
        // and tile to be cleared to -1.
        if (c.kind == 0 && c.reveals) {
            EXPECT_EQ(debugger.selectedLoad, c.load);
        } else if (c.kind != 1) {
            EXPECT_EQ(debugger.selectedLoad, c.load);
            EXPECT_EQ(debugger.selectedTile, c.tile);
        } else {
            EXPECT_EQ(debugger.selectedTile, c.tile);
        }
    }
}

// A frame with something in every part the window shows: two pairs with framebuffer operations,
// a perspective projection with vertices, matrices and a viewport, a rectangle projection with a
// load and tiles (one read from a tile copy), warnings, S2D commands and the RSP lists.
Workload fullFrame() {
    Workload w = emptyWorkload();
    Vosk::DrawData& d = w.drawData;
    addWorld(w, 0x42);
    d.viewEstimates = {Vosk::identityMatrix()};
    d.projectionEstimates = {Vosk::identityMatrix()};
    d.viewProjTransforms = {Vosk::identityMatrix()};
    d.projectionGroupIndices = {0};
    Vosk::RSPViewport viewport;
    // The window prints this viewport as "0 0 5120 3840": translate minus scale is 0, and
    // translate plus scale is 1280 by 960, shown multiplied by 4.
    viewport.scale[0] = 640, viewport.scale[1] = 480, viewport.translate[0] = 640, viewport.translate[1] = 480;
    d.rspViewports = {viewport};
    d.clipRatioRecords = {1, 1, -1, -1};
    // Data for three vertices: 9 position floats at 3 each, 6 texture coordinate floats at 2 each,
    // and 12 normal and colour bytes at 4 each. The index lists below also hold three entries, so
    // vertices 0 to 2 are complete.
    d.posFloats = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    d.tcFloats = {0, 0, 1, 0, 0, 1};
    d.normColBytes = std::vector<std::uint8_t>(12, 200);
    d.viewProjIndices = d.worldIndices = d.fogIndices = d.lightIndices = d.lookAtIndices = {0, 0, 0};
    d.lightCounts = {0, 0, 0};
    d.clipPositions = d.screenPositions = {{1, 1, 0.5f, 1}, {2, 1, 0.5f, 1}, {1, 2, 0.5f, 1}};
    // The perspective call has two triangles and would need six indices. Four exist, so the second
    // triangle starts with 9 and then runs past the end of the list, and drawing must cope with
    // both.
    d.faceIndices = {0, 1, 2, 9}; // the 9 lies outside the vertex arrays
    d.rspFogs = {Vosk::RSPFog{2.0f, 3.0f}};
    d.rspLights.resize(1);
    d.rspLookAts.resize(1);
    d.modifyEntries = {5, 77};
    Vosk::LoadOperation load;
    load.type = Vosk::LoadOperation::Block;
    d.loadOperations = {load};
    Vosk::FramebufferPair& first = addPair(w, 0x100000, 0x200000);
    Vosk::FramebufferOperation copy;
    copy.kind = Vosk::FramebufferOperation::TileCopy;
    Vosk::FramebufferOperation reinterpret;
    reinterpret.kind = Vosk::FramebufferOperation::TileReinterpretation;
    Vosk::FramebufferOperation unknown;
    // A kind that matches neither of the two operations above, to take the window through an
    // operation it has no name for.
    unknown.kind = 9;
    first.startOperations = {copy, reinterpret};
    first.endOperations = {unknown};
    DrawCall perspective = worldCall(0);
    perspective.triangleCount = 2; // the second triangle names a vertex that does not exist
    // Sets every change bit, so the details list the named attributes and also print "Unknown" for
    // bits that have no name.
    perspective.changedGroups = 0xFFFFFFFFu;
    addProjection(first, Vosk::ProjectionPerspective, {perspective});
    // The call takes tiles 0 and 1. Tile 0 stays an ordinary cached tile with hash 0x1000, and
    // tile 1 is turned into a framebuffer tile below.
    DrawCall rect = tiledCall(w, {1, 0});
    d.callTiles[1].fromFramebuffer = 1;
    // For a tile read from a framebuffer the details show this value as the tile copy's id. It
    // must equal the key 77 under which the reveal test registers its copy in the tracker.
    d.callTiles[1].textureHash = 77;
    rect.firstLoad = 0;
    rect.loadCount = 2; // one more than the frame holds
    rect.rectDsDx = static_cast<std::uint16_t>(-1024);
    rect.otherModeL = 0xFFFFFFFFu;
    // Selects the 2-cycle type. The window prints the whole word in decimal, 1048576.
    rect.otherModeH = 1u << 20;
    addProjection(first, Vosk::ProjectionRectangle, {rect});
    DrawCall raw;
    raw.triangleCount = 1;
    // One raw triangle: three vertices with 4 position floats, 2 texture coordinate floats and 4
    // colour floats each. Raw triangles have these lists of their own, apart from the indexed
    // vertices above.
    d.rawPosFloats = std::vector<float>(12, 1.0f);
    d.rawTcFloats = std::vector<float>(6, 0.5f);
    d.rawColFloats = std::vector<float>(12, 0.25f);
    // Added last because the push may move the pairs in memory, after which `first` must not be
    // used.
    addProjection(addPair(w, 0x300000, 0x400000), Vosk::ProjectionTriangle, {raw});
    // Set by hand, since the helpers don't count calls. The window test expects it back as "Draw
    // calls: 3".
    w.drawCallTotal = 3;
    w.debugMessages.push_back({0, "load warning", {0, 0, 0}});
    // Names the raw call of the second pair as pair 1, projection 0, call 0.
    w.debugMessages.push_back({2, "call warning", {1, 0, 0}});
    std::array<std::uint8_t, 24> s2d{};
    const std::uint32_t fields[4] = {0, 1, 0, 5}; // five calls named, one exists
    // Fills the first 16 of the command's 24 bytes; the rest stay zero from the initialisation.
    std::memcpy(s2d.data(), fields, sizeof fields);
    w.s2dCommands = {s2d};
    return w;
}

// Draws the debugger inside a window of a headless ImGui context and captures everything it
// prints. frame() replaces `text` through the clipboard hook, and shows() then searches it, so
// checks always concern the latest frame that logged some output.
class DebuggerWindow : public ::testing::Test {
protected:
    // Members are constructed before the constructor body runs, so the ImGui context exists by the
    // time the body asks for its IO.
    HeadlessImGui ui;
    Vosk::FramebufferTracker tracker;
    Vosk::VI vi;
    Vosk::DrawCallKey key;
    // Starts true so that a test can see draw() set it to false.
    bool create = true;
    std::string text; // the last frame's text output (ImGui's log, through the clipboard hook)

    DebuggerWindow() {
        ImGuiIO& io = ImGui::GetIO();
        // ImGui takes a plain function pointer, so the lambda can't capture anything; the fixture
        // reaches it through the user pointer instead.
        io.ClipboardUserData = this;
        io.SetClipboardTextFn = [](void* user, const char* value) { static_cast<DebuggerWindow*>(user)->text = value; };
    }

    void frame(Vosk::Debugger& debugger, Workload& w, bool f4 = false) {
        ui.begin();
        // Position and size are set before Begin in every frame, so the layout doesn't depend on
        // ImGui's defaults or on earlier frames.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 720));
        ImGui::Begin("Game editor");
        Vosk::DebuggerInput input;
        // Passes the key's state, down or up, and not a press event. Finding the press by
        // comparing frames is the debugger's task.
        input.pauseKeyDown = f4;
        ImGui::LogToClipboard(0); // 0: logging opens no tree node by itself
        debugger.draw(w, vi, tracker, nullptr, key, create, input);
        // Hands the log to the clipboard hook, which fills `text`. It has to come after draw() and
        // before any shows() check.
        ImGui::LogFinish();
        ImGui::End();
        ui.end();
    }
    // Finds the line anywhere in the output, also as part of a longer one, so a short text such as
    // "Unknown" says nothing about where it stood.
    bool shows(const std::string& line) const { return text.find(line) != std::string::npos; }
};

TEST_F(DebuggerWindow, PauseKeyAndSliderLimits) {
    Workload empty = emptyWorkload();
    Vosk::Debugger debugger;
    // Both views start beyond what an empty frame offers, so the limits have to pull them back
    // although nobody moves a slider.
    debugger.viewFramebuffer = 3;
    debugger.viewDrawCall = 40;
    frame(debugger, empty);
    EXPECT_FALSE(create); // set false on entry
    // No pairs: "View Framebuffer" can only be -1; "View Draw Call" reaches the call count (0).
    EXPECT_EQ(debugger.viewFramebuffer, -1);
    EXPECT_EQ(debugger.viewDrawCall, 0);
    // F4 toggles on its press only: held over frames it does not toggle again.
    frame(debugger, empty, true);
    EXPECT_TRUE(debugger.paused);
    frame(debugger, empty, true);
    EXPECT_TRUE(debugger.paused);
    // The frame with the key up is needed: without a release in between, the next frame with the
    // key down would count as still held and the pause would stay on.
    frame(debugger, empty, false);
    frame(debugger, empty, true);
    EXPECT_FALSE(debugger.paused);

    Workload w = fullFrame();
    // The full frame has two pairs, so the highest index is 1 and 5 is cut to it.
    debugger.viewFramebuffer = 5;
    frame(debugger, w);
    EXPECT_EQ(debugger.viewFramebuffer, 1);
}

TEST_F(DebuggerWindow, RevealingASelectionOpensThePathToItAndShowsItsDetails) {
    Workload w = fullFrame();
    Vosk::TileCopy copy;
    copy.id = 77;
    copy.address = 0x1000;
    copy.left = 8, copy.top = 4, copy.right = 40, copy.bottom = 20;
    // The key is the same number as the copy's id and the hash of the call's second tile, which is
    // how the tile's details find this copy.
    tracker.tileCopies[77] = copy;
    // One debugger and one ImGui context serve all rows, so headers opened by one row are still
    // open when the next begins. The `hidden` lists therefore also check that a reveal closes what
    // lies off its path, and the order of the rows matters.
    Vosk::Debugger debugger;
    struct Case {
        const char* label;
        Vosk::DrawCallRef selected;
        std::int32_t load;
        std::int32_t tile;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    const std::vector<Case> cases = {
        {"perspective call",
         {0, 0, 0},
         -1,
         -1,
         {"Framebuffers #0", "Perspective #0", "Call #0", "Draw Attributes Changed", "Unknown", "Triangle count: 2",
          "Face Indices Start: 0", "Viewport Clip Ratios: 1 1 -1 -1", "Viewport Rect: 0 0 5120 3840",
          "0x00000042 (POS 1 ROT 2 SCA 2 SKEW 2 PERSP 2 VERT 2 TC 0 TILE 0 LOOKAT 2 ORDER 2 ASPECT 1 EDIT 0)",
          "Framebuffer Operations(Start)", "Flush Reason:", "No valid reason provided."},
         {"Dsdx:", "Load operation #0:", "    #0: INDEX"}},
        {"rectangle call and its load",
         {0, 1, 0},
         0,
         -1,
         {"Rectangle #1", "Dsdx: 4294966272 (-1.000000)", "Load operation #0:", "DXT 0", "Other mode low: 4294967295",
          "Other mode high: 1048576", "Texture tile #1:"},
         {"Vertex contents", "Address (Tile)", "Tile Copy ID"}},
        {"its tile read from a tile copy", {0, 1, 0}, -1, 1, {"Tile Copy ID 77"}, {"Hash: 0x"}},
        {"its cached tile", {0, 1, 0}, -1, 0, {"Sample Width 0", "Hash: 0x0000000000001000"}, {"Tile Copy ID"}},
        {"raw triangles of the second pair", {1, 0, 0}, -1, -1, {"Triangle #0", "Triangle contents"}, {"Perspective #0"}},
        {"stale selection: every header closed", {5, 5, 5}, 9, 9, {"Framebuffers #1"}, {"Call #0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        debugger.selectedPair = c.selected.pair;
        debugger.selectedProjection = c.selected.projection;
        debugger.selectedCall = c.selected.call;
        debugger.selectedLoad = c.load;
        debugger.selectedTile = c.tile;
        // Requests the reveal directly, the same flag that navigateToWarning sets.
        debugger.revealPending = true;
        frame(debugger, w);
        EXPECT_FALSE(debugger.revealPending); // one frame only
        // This frame runs without a reveal, so its text shows only what ImGui remembers as open.
        // The checks below read this second frame, because `text` holds the latest one.
        frame(debugger, w);                   // what stays open is drawn again
        for (const std::string& line : c.shown) {
            EXPECT_TRUE(shows(line)) << line;
        }
        for (const std::string& line : c.hidden) {
            // Prints the whole captured text on failure, since the unwanted line alone wouldn't
            // show which header was left open.
            EXPECT_FALSE(shows(line)) << line << "\n" << text;
        }
    }
    // These read the frame of the stale selection, so the warnings, S2D commands and statistics
    // must appear without any call being selected.
    EXPECT_TRUE(shows("Warnings"));
    EXPECT_TRUE(shows("S2D Commands"));
    EXPECT_TRUE(shows("Frame stats"));
    EXPECT_TRUE(shows("Draw calls: 3"));
    EXPECT_FALSE(create);
}

TEST(DebuggerState, PublishingCopiesThePauseViewSettingsAndCamera) {
    // Declared before the State that is given a pointer to it, so it is destroyed after the State.
    std::vector<std::uint8_t> memory(1u << 20);
    Vosk::State state(memory.data(), static_cast<std::uint32_t>(memory.size()));
    Vosk::Debugger debugger;
    debugger.paused = true;
    debugger.viewFramebuffer = 2;
    debugger.viewedImageAddress = 0x123456;
    debugger.viewDrawCall = 17;
    debugger.interpolationWeight = 0.25f;
    debugger.freeCamera.enabled = true;
    // Gives each matrix a row of distinct values, so that a swap of view and projection on the way
    // to the workload would show.
    debugger.freeCamera.view[3] = {1, 2, 3, 1};
    debugger.freeCamera.projection[2] = {0, 0, -1, -1};
    debugger.publishTo(state);
    EXPECT_TRUE(state.debugger.debuggerPaused);
    EXPECT_EQ(state.debugger.debuggerView.debuggerFramebufferIndex, 2);
    EXPECT_EQ(state.debugger.debuggerView.debuggerFramebufferAddress, 0x123456);
    EXPECT_EQ(state.debugger.debuggerView.debuggerDrawCallIndex, 17);
    EXPECT_FLOAT_EQ(state.debugger.debuggerView.interpolationWeight, 0.25f);
    // Every workload carries the copy; a submitted one shows it.
    Workload w;
    state.prepareWorkloadSubmission(w, false);
    EXPECT_EQ(w.screenState.flags & 0xFFu, 1u);
    Vosk::Matrix4 view, projection;
    // The eight rows hold the view in 0 to 3 and the projection in 4 to 7, so each copy spans four
    // rows beginning at the one named.
    std::memcpy(&view, w.screenState.rows[0], sizeof view);
    std::memcpy(&projection, w.screenState.rows[4], sizeof projection);
    EXPECT_EQ(view, debugger.freeCamera.view);
    EXPECT_EQ(projection, debugger.freeCamera.projection);
}

TEST(DrawCallBlender, AnalysisLinesFollowTheCycleTypeAndTheBlenderInputs) {
    // Blender fields of cycle c: P bits 30/28, A 26/24, M 22/20, B 18/16 (cycle 0 / cycle 1).
    auto l = [](std::uint32_t p0, std::uint32_t a0, std::uint32_t m0, std::uint32_t b0, std::uint32_t p1, std::uint32_t a1,
                std::uint32_t m1, std::uint32_t b1, bool force) {
        // Packs the selectors into the low mode word; each must fit in two bits. For example, l(1,
        // 0, 1, 1, 0, 0, 0, 0, true) sets bits 30, 22, 18 and 14, which gives 0x40444000.
        return p0 << 30 | p1 << 28 | a0 << 26 | a1 << 24 | m0 << 22 | m1 << 20 | b0 << 18 | b1 << 16 | (force ? 1u << 14 : 0u);
    };
    const std::uint32_t oneCycle = 0, twoCycle = 1u << 20, copy = 2u << 20;
    struct Case {
        const char* label;
        std::uint32_t l;
        std::uint32_t h;
        int used, computed;
        bool simple;
        int approximation;
    };
    // In the two rows without the force bit one cycle fewer is computed than used: 1 used and 0
    // computed, 2 used and 1 computed. Copy mode uses none at all, even with the force bit set.
    const Case cases[] = {
        {"copy mode computes nothing", l(1, 0, 1, 1, 0, 0, 0, 0, true), copy, 0, 0, true, 0},
        {"1-cycle without force computes nothing", l(1, 0, 0, 1, 0, 0, 0, 0, false), oneCycle, 1, 0, true, 0},
        {"1-cycle reading memory with an overflowing numerator", l(1, 0, 0, 1, 0, 0, 0, 0, true), oneCycle, 1, 1, false, 0},
        {"1-cycle passthrough", l(1, 0, 1, 0, 0, 0, 0, 0, true), oneCycle, 1, 1, true, 0},
        {"2-cycle approximation 1", l(0, 0, 1, 0, 0, 0, 1, 0, true), twoCycle, 2, 2, false, 1},
        {"2-cycle approximation 2", l(2, 1, 1, 0, 0, 2, 1, 0, true), twoCycle, 2, 2, false, 2},
        {"2-cycle without force: one computed", l(0, 0, 1, 0, 0, 0, 1, 0, false), twoCycle, 2, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Vosk::BlenderDetails d = Vosk::blenderDetails(c.l, c.h);
        EXPECT_EQ(d.cyclesUsed, c.used);
        EXPECT_EQ(d.cyclesComputed, c.computed);
        EXPECT_EQ(d.simpleEmulation, c.simple);
        EXPECT_EQ(d.approximation, c.approximation);
        const Vosk::DetailLines lines = Vosk::blenderLines(c.l, c.h);
        // Compares whole lines, so "Passthrough: 0" is not found inside a longer text.
        auto has = [&](const std::string& text) {
            for (const Vosk::DetailLine& line : lines) {
                if (line.text == text) {
                    return true;
                }
            }
            return false;
        };
        // Both headings are expected in every row, including copy mode, where no cycle is used.
        EXPECT_TRUE(has("Cycle #0:"));
        EXPECT_TRUE(has("Cycle #1:"));
        // Comparing with !simple checks both directions: the line must be there when the emulation
        // is not simple and absent when it is. The third row expects it even with approximation 0.
        EXPECT_EQ(has("Blender approximation: " + std::to_string(c.approximation)), !c.simple);
        EXPECT_EQ(has("Passthrough: 0") || has("Passthrough: 1"), !c.simple);
    }
    // The " / (A + B)" part stands on the last computed cycle only.
    const Vosk::DetailLines two = Vosk::blenderLines(l(0, 0, 1, 0, 0, 0, 1, 0, true), twoCycle);
    // Both cycles get the same inputs, so their formulas could differ only in the division.
    // Exactly one line may contain it; a count of 2 would mean that the first cycle divides as
    // well.
    int divided = 0;
    for (const Vosk::DetailLine& line : two) {
        if (line.text.find(" / (") != std::string::npos) {
            divided++;
            EXPECT_EQ(line.text,
                      "Color = (CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * ONE_MINUS_A) / (CC_ALPHA + ONE_MINUS_A)");
        }
    }
    EXPECT_EQ(divided, 1);
}

} // namespace
