/*
 * Draws the in-game editor window each frame and turns what the user does there into changes to
 * the running application. install() hooks drawFrame() into the application; drawFrame() runs the
 * free camera, draw call picking and the four tabs while holding the inspector mutex. Widgets on
 * the configuration tab write straight into the application's configurations and note in a
 * ConfigurationEdits what changed; the edits are applied after the mutex is released, and a save
 * waits until the user configuration is reported as applied. File dialogs answer through callbacks
 * in a later frame, so what those capture must still exist then.
 */
#include "vosk/tools/game_editor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include <SDL.h>
#include <imgui.h>

#include "vosk/app/file_dialog.h"
#include "vosk/app/inspector.h"
#include "vosk/app/video_interface_renderer.h"
#include "vosk/core/state.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/texture_cache/texture_cache.h"
#include "vosk/tools/debug_draw.h"
#include "vosk/tools/draw_call_actions.h"

namespace Vosk {

// Automatic passes as well, since only these two are ruled out; the configuration tab resolves it
// to a concrete API separately.
bool isGraphicsAPISupported(UserConfiguration::GraphicsAPI api) {
    return api != UserConfiguration::GraphicsAPI::D3D12 && api != UserConfiguration::GraphicsAPI::Metal;
}

// Each count is a single bit, so the result doubles as a mask against the device's supported
// sample counts. Any value without a case counts as one sample.
std::uint32_t sampleCountFromAntialiasing(UserConfiguration::Antialiasing option) {
    switch (option) {
    case UserConfiguration::Antialiasing::MSAA2X: return 2;
    case UserConfiguration::Antialiasing::MSAA4X: return 4;
    case UserConfiguration::Antialiasing::MSAA8X: return 8;
    default: return 1;
    }
}

namespace {

constexpr const char* restartText = "You must restart the application for this change to be applied.";

// A combo over an enum field whose values are the item indices.
template <typename E>
bool enumCombo(const char* label, E& value, const char* const* items, int count) {
    int index = static_cast<int>(value);
    if (ImGui::Combo(label, &index, items, count)) {
        value = static_cast<E>(index);
        return true;
    }
    return false;
}

void sectionTitle(const char* title) {
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::TextUnformatted(title);
    ImGui::Separator();
}

// Passed to Inspector::endFrame() by drawFrame(), where it closes the debug drawing frame that
// beginFrame() opened. The context is checked again because none may be current.
void afterFrameRender() {
    if (DebugDraw::currentContext != nullptr) {
        DebugDraw::currentContext->finishFrame();
    }
}

ReplacementSource sourceOf(const std::wstring& path) { return ReplacementSource{std::filesystem::path(path), std::string()}; }

const std::vector<FileFilter> packFilter = {FileFilter("VSZ Files", "vsz")};

// Asks for one pack (a ".vsz" file, or a folder) after another until a dialog is cancelled, then
// loads those chosen as layers in that order.
void askForPacks(TextureCache* cache, bool files, std::shared_ptr<std::vector<ReplacementSource>> chosen) {
    // The callback starts the next dialog, so the chain lives on in callbacks after this function
    // has returned. The shared list travels with it and collects the paths; cache is a plain
    // pointer and must outlive the last dialog.
    FileDialog::Answer next = [cache, files, chosen](const std::wstring& path) {
        if (path.empty()) {
            // Cancelling the very first dialog loads nothing, which leaves the packs already in
            // use as they are.
            if (!chosen->empty()) {
                cache->loadReplacementPacks(*chosen);
            }
            return;
        }
        chosen->push_back(sourceOf(path));
        askForPacks(cache, files, chosen);
    };
    if (files) {
        FileDialog::askOpenFileName(packFilter, std::move(next));
    } else {
        FileDialog::askOpenDirectoryName(std::move(next));
    }
}

} // namespace

// The application keeps a callback that holds this and a pointer to presets, so the editor must
// not move or be destroyed while the application can still use them. Without a data path the
// presets are loaded from an empty path.
void GameEditor::install(Application& app) {
    app.inspectorFrameBuilder = [this](Application& a, Workload& shown) { drawFrame(a, shown); };
    presets.load(app.userPaths.dataPath.empty() ? std::filesystem::path() : app.userPaths.dataPath / PresetStore::fileName);
    app.framePresets = &presets;
}

void GameEditor::drawFrame(Application& app, Workload& shown) {
    if (!app.presentRing || !app.state) {
        return;
    }
    ConfigurationEdits edits;
    bool debuggerTabRequested = false;
    {
        // Held from the dialog answers to publishTo(), so the inspector pointer cannot be replaced
        // meanwhile by a thread that takes the same mutex.
        std::unique_lock<std::recursive_mutex> lock(app.presentRing->inspectorMutex);
        // A dialog asked in an earlier frame hands its answer over, with the inspector shown or not.
        FileDialog::update();
        Inspector* inspector = app.presentRing->inspector.get();
        if (inspector == nullptr) {
            itemRects.finishFrame(); // nothing is shown
            return;
        }
        // Read before any widget runs, because the antialiasing combo writes into userConfig
        // directly and the old count would be lost.
        edits.sampleCountBefore = app.userConfig.msaaSampleCount();
        inspector->newFrame();
        if (DebugDraw::currentContext != nullptr) {
            DebugDraw::currentContext->beginFrame();
        }
        // exchange() clears the flag as it reads it, so a newly created inspector turns the free
        // camera off once and a later activation is left alone.
        if (app.inspectorCreated.exchange(false)) {
            debugger.freeCamera.enabled = false;
        }
        State& state = *app.state;
        if (debugger.freeCamera.enabled) {
            const Uint8* keys = SDL_GetKeyboardState(nullptr);
            debugger.freeCamera.update(freeCameraCursor, keys[SDL_SCANCODE_LALT] != 0, keys[SDL_SCANCODE_LCTRL] != 0);
        }
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) && !ImGui::GetIO().WantCaptureMouse) {
            pickUnderCursor(app, shown);
        }
        debuggerTabRequested = drawCallPickerPopup(debugger, shown);

        ImGui::Begin("Game editor");
        if (ImGui::BeginTabBar("##tabs")) {
            // The result is kept so that rememberItem() runs directly after the tab item, before
            // the tab's contents submit items of their own.
            const bool configurationOpen = ImGui::BeginTabItem("Configuration");
            rememberItem("Configuration");
            if (configurationOpen) {
                drawConfigurationTab(app, edits);
                ImGui::EndTabItem();
            }
            const bool texturesOpen = ImGui::BeginTabItem("Textures");
            rememberItem("Textures");
            if (texturesOpen) {
                drawTexturesTab(app);
                ImGui::EndTabItem();
            }
            const bool debuggerOpen =
                ImGui::BeginTabItem("Debugger", nullptr, debuggerTabRequested ? ImGuiTabItemFlags_SetSelected : 0);
            rememberItem("Debugger");
            if (debuggerOpen) {
                drawDebuggerTab(app, shown);
                ImGui::EndTabItem();
            }
            const bool renderOpen = ImGui::BeginTabItem("Render");
            rememberItem("Render");
            if (renderOpen) {
                drawRenderTab(app);
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
        // ImGui requires End() whatever Begin() returned, while EndTabBar() and EndTabItem()
        // belong only to calls that returned true.
        ImGui::End();
        itemRects.finishFrame();
        inspector->endFrame(&afterFrameRender);
        debugger.publishTo(state);
    }
    if (app.sharedFrameState) {
        // By now the inspector mutex is free, so this call and the save below do not hold up a
        // thread waiting for the inspector. savePending is a member because it has to outlive the
        // frame.
        applyConfigurationEdits(edits, app.userConfig, app.enhancementConfig, app.emulatorConfig, *app.sharedFrameState,
                                savePending, [&app] { app.updateMultisampling(); });
        // A save can stay pending over several frames: it is written only once userConfigApplied
        // is seen under configMutex. The flag is copied out so that saveConfiguration() runs
        // without that lock. With no inspector drawFrame() has already returned, so the save waits
        // until one exists again.
        if (savePending) {
            bool applied = false;
            {
                std::lock_guard<std::mutex> lock(app.sharedFrameState->configMutex);
                applied = app.sharedFrameState->userConfigApplied;
            }
            if (applied) {
                savePending = false;
                app.saveConfiguration();
            }
        }
    }
}

// Turns the mouse position into a point of the native frame and hands it to the debugger. The
// viewport is worked out again from the sizes and settings in the shared state, so the pick is
// right only while those match what is on screen.
void GameEditor::pickUnderCursor(Application& app, Workload& shown) {
    if (!app.sharedFrameState) {
        return;
    }
    std::array<float, 2> scale{1.0f, 1.0f};
    std::uint32_t width = 0, height = 0, downsample = 1;
    bool framebufferSize = false;
    {
        SharedFrameState& shared = *app.sharedFrameState;
        // Everything needed is copied in one go, so that sizes, scale and settings belong together
        // and the lock is gone before the geometry is computed.
        std::lock_guard<std::mutex> lock(shared.configMutex);
        scale = {shared.resolutionScaleRecord[0], shared.resolutionScaleRecord[1]};
        width = shared.swapChainWidth;
        height = shared.swapChainHeight;
        // The multiplier comes from a free number field, so zero and negative values are raised to
        // 1: 0 gives 1, 2 stays 2.
        downsample = static_cast<std::uint32_t>(std::max(1, shared.userConfig.downsampleMultiplier));
        framebufferSize = shared.enhancementConfig.presentationRemoveBlackBorders;
    }
    const VI& vi = app.state->screen.viHistory.current().vi;
    glisk::RenderViewport viewport;
    glisk::RenderRect scissor;
    if (!fitViewport(width, height, vi, scale, downsample, framebufferSize, viewport, scissor)) {
        return;
    }
    const VI::Size size = vi.fbSize();
    const ImVec2 mouse = ImGui::GetMousePos();
    const std::optional<float2> point =
        nativeFramePoint({mouse.x, mouse.y}, {viewport.x, viewport.y, viewport.width, viewport.height}, scale[0], scale[1],
                         size.width, size.height);
    if (point) {
        debugger.pickDrawCalls(shown, *point);
    }
}

void GameEditor::drawDebuggerTab(Application& app, Workload& shown) {
    State& state = *app.state;
    TextureCache* cache = app.textureCache.get();
    DebuggerInput input;
    // True for as long as F4 is held, not just in the frame it goes down.
    input.pauseKeyDown = SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_F4] != 0;
    if (cache != nullptr) {
        input.dumpTMEM = [cache](std::uint64_t hash, std::uint64_t submission) { dumpTMEM(*cache, hash, submission); };
    }
    input.dumpShader = [](const ShaderDescription& description, bool pixel) {
        // dumpShader() gets the words by position, so the order here has to match the one it
        // reads.
        const std::uint32_t words[5] = {description.ccL, description.ccH, description.omL, description.omH, description.flags};
        dumpShader(words, pixel);
    };
    input.chooseReplacementImage = [](ReplacementEditor::ImageAnswer answer) {
        // The answer can arrive after this frame, so the callback is captured by copy. An empty
        // path means the dialog was cancelled and is passed on as nullopt, never as an empty path.
        FileDialog::askOpenFileName({FileFilter("Image Files", "dds,png")}, [answer](const std::wstring& chosen) {
            answer(chosen.empty() ? std::nullopt : std::optional<std::filesystem::path>(chosen));
        });
    };
    DrawCallKey key;
    bool createPreset = false;
    debugger.draw(shown, state.screen.viHistory.current().vi, state.framebuffers.framebufferTracker, cache, key, createPreset,
                  input);
    if (createPreset) {
        presets.createDrawCallMod(key);
    }
}

void GameEditor::drawConfigurationTab(Application& app, ConfigurationEdits& edits) {
    UserConfiguration& user = app.userConfig;
    using U = UserConfiguration;
    // Collects changes over the whole tab: once set, neither flag is cleared by a later widget.
    // Discarding framebuffers is tied to a real change, so an untouched resolution widget requests
    // nothing.
    auto mark = [&edits](bool changed, bool discard) {
        if (changed) {
            edits.userConfigurationChanged = true;
            edits.discardFramebuffers = edits.discardFramebuffers || discard;
        }
    };
    sectionTitle("User Configuration (persistent)");
    static const char* const apis[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
    mark(enumCombo("Graphics API", user.graphicsAPI, apis, 4), false);
    // Automatic is resolved before the comparison, so switching to it shows the restart note only
    // if it stands for another API than the one running.
    if (!isGraphicsAPISupported(user.graphicsAPI)) {
        ImGui::TextUnformatted("This API is not available on this platform!");
    } else if (resolveGraphicsAPI(user.graphicsAPI) != app.chosenGraphicsAPI) {
        ImGui::TextUnformatted(restartText);
    }
    static const char* const resolutions[] = {"Original", "Window Integer Scale", "Manual"};
    // The true asks for framebuffers to be discarded; the main aspect ratio settings below do the
    // same, the other settings do not.
    mark(enumCombo("Resolution Mode", user.resolution, resolutions, 3), true);
    if (user.resolution == U::Resolution::Manual) {
        mark(ImGui::InputDouble("Resolution Multiplier", &user.resolutionMultiplier, 0.0, 0.0, "%.6f"), true);
    }
    mark(ImGui::InputInt("Downsample Multiplier", &user.downsampleMultiplier, 1, 100), false);

    static const char* const antialiasing[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
    const bool locations = app.device && app.device->getCapabilities().sampleLocations;
    ImGui::BeginDisabled(!locations);
    const int current = static_cast<int>(user.antialiasing);
    // A stored value outside 0 to 3 shows the first label instead of reading past the array.
    if (ImGui::BeginCombo("Antialiasing", antialiasing[current >= 0 && current < 4 ? current : 0])) {
        // A count has to work for both the colour and the depth target, hence the AND. If colour
        // supports 1, 2, 4 and 8 (15) and depth 1, 2 and 4 (7), the mask is 7 and MSAA 8X is left
        // out. Without a device the mask is 0 and no entry is listed.
        std::uint32_t supported = 0;
        if (app.device) {
            supported = app.device->getSampleCountsSupported(BuiltinPipelines::colorTargetFormat(app.usesHDR)) &
                        app.device->getSampleCountsSupported(BuiltinPipelines::depthTargetFormat());
        }
        for (int i = 0; i < 4; i++) {
            if ((supported & sampleCountFromAntialiasing(static_cast<U::Antialiasing>(i))) == 0) {
                continue;
            }
            const bool selected = i == current;
            if (ImGui::Selectable(antialiasing[i], selected)) {
                user.antialiasing = static_cast<U::Antialiasing>(i);
                mark(true, false);
            }
            if (selected) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();

    static const char* const filtering[] = {"Nearest", "Linear", "Pixel Scaling"};
    mark(enumCombo("Filtering", user.filtering, filtering, 3), false);
    static const char* const aspect[] = {"Original", "Expand", "Manual"};
    mark(enumCombo("Aspect Ratio Mode", user.aspectRatio, aspect, 3), true);
    if (user.aspectRatio == U::AspectRatio::Manual) {
        mark(ImGui::InputDouble("Aspect Ratio", &user.aspectTarget, 0.0, 0.0, "%.6f"), true);
    }
    mark(enumCombo("Extended GBI Aspect Ratio Mode", user.extAspectRatio, aspect, 3), false);
    if (user.extAspectRatio == U::AspectRatio::Manual) {
        mark(ImGui::InputDouble("Extended GBI Aspect Ratio", &user.extAspectTarget, 0.0, 0.0, "%.6f"), false);
    }
    static const char* const upscale[] = {"Original", "Scaled Only", "All"};
    mark(enumCombo("Upscale 2D Mode", user.upscale2D, upscale, 3), false);
    static const char* const refresh[] = {"Original", "Display", "Manual"};
    mark(enumCombo("Refresh Rate Mode", user.refreshRate, refresh, 3), false);
    if (user.refreshRate == U::RefreshRate::Manual) {
        mark(ImGui::InputInt("Refresh Rate Target", &user.refreshRateTarget, 1, 100), false);
    }
    // 3 lies past the last label, so it marks a format not recorded yet. The current value is then
    // stored before the combo can change it; the restart note shows while the choice differs from
    // it and goes away when it is set back.
    if (initialColorFormat == 3) {
        initialColorFormat = static_cast<std::int32_t>(user.internalColorFormat);
    }
    static const char* const colorFormats[] = {"Standard", "High", "Automatic"};
    mark(enumCombo("Color Format", user.internalColorFormat, colorFormats, 3), false);
    if (static_cast<std::int32_t>(user.internalColorFormat) != initialColorFormat) {
        ImGui::TextUnformatted(restartText);
    }
    static const char* const resolve[] = {"Disabled", "Enabled", "Automatic"};
    // Automatic counts as in use: only Disabled clears the flag. The application's copy changes at
    // once, apart from the edits applied after the frame.
    if (enumCombo("Hardware Resolve", user.hardwareResolve, resolve, 3)) {
        mark(true, false);
        app.usesHardwareResolve = user.hardwareResolve != U::HardwareResolve::Disabled;
    }
    mark(ImGui::Checkbox("Three-Point Filtering", &user.threePointFiltering), false);
    mark(ImGui::Checkbox("High Performance State", &user.idleWorkActive), false);

    EmulatorConfiguration& emulator = app.emulatorConfig;
    sectionTitle("Emulator Configuration (not persistent)");
    bool emulatorChanged = false;
    ImGui::TextUnformatted("Dither");
    ImGui::Indent();
    // The |= always evaluates its right side, so every checkbox is drawn even after an earlier one
    // changed; a || chain would skip the rest.
    emulatorChanged |= ImGui::Checkbox("Post Blend Noise", &emulator.ditherPostBlendNoise);
    emulatorChanged |= ImGui::Checkbox("Post Blend Noise Negative", &emulator.ditherPostBlendNoiseNegative);
    ImGui::Unindent();
    ImGui::TextUnformatted("Framebuffer");
    ImGui::Indent();
    emulatorChanged |= ImGui::Checkbox("Render to RAM", &emulator.framebufferRenderToRAM);
    emulatorChanged |= ImGui::Checkbox("Copy with GPU", &emulator.framebufferCopyWithGPU);
    ImGui::Unindent();
    edits.emulatorConfigurationChanged = emulatorChanged;

    EnhancementConfiguration& enhancement = app.enhancementConfig;
    sectionTitle("Enhancement Configuration (not persistent)");
    bool enhancementChanged = false;
    ImGui::TextUnformatted("Framebuffer");
    ImGui::Indent();
    // Writes its field without raising enhancementChanged, as do the F3DEX and S2DEX boxes below;
    // only the widgets joined with |= mark the configuration as changed.
    ImGui::Checkbox("Reinterpretation Fix ULS", &enhancement.framebufferReinterpretationFixULS);
    ImGui::Unindent();
    ImGui::TextUnformatted("Presentation");
    ImGui::Indent();
    static const char* const modes[] = {"Console", "Skip Buffering", "Present Early"};
    enhancementChanged |= enumCombo("Mode##Presentation", enhancement.presentationMode, modes, 3);
    enhancementChanged |= ImGui::Checkbox("Remove Black Borders", &enhancement.presentationRemoveBlackBorders);
    ImGui::Unindent();
    ImGui::TextUnformatted("Rect");
    ImGui::Indent();
    enhancementChanged |= ImGui::Checkbox("Fix LR with Scissor", &enhancement.rectFixLRWithScissor);
    ImGui::Unindent();
    ImGui::TextUnformatted("F3DEX");
    ImGui::Indent();
    ImGui::Checkbox("Force Branch", &enhancement.f3dexAlwaysBranch);
    ImGui::Unindent();
    ImGui::TextUnformatted("S2DEX");
    ImGui::Indent();
    ImGui::Checkbox("Fix Bilerp Mismatch", &enhancement.s2dexFixBilerpMismatch);
    ImGui::Checkbox("Framebuffer Fast Path", &enhancement.s2dexFramebufferFastPath);
    ImGui::Unindent();
    ImGui::TextUnformatted("Textures");
    ImGui::Indent();
    enhancementChanged |= ImGui::Checkbox("Scale LOD", &enhancement.texturesScaleLOD);
    ImGui::Unindent();
    edits.enhancementConfigurationChanged = enhancementChanged;
}

void GameEditor::drawTexturesTab(Application& app) {
    TextureCache* cache = app.textureCache.get();
    if (cache == nullptr) {
        return;
    }
    // A copy taken at the start, so the buttons below follow the state the frame began with, even
    // if one of them changes the cache.
    const std::vector<ReplacementSource> sources = cache->replacementSources();
    for (const ReplacementSource& source : sources) {
        ImGui::Text("Texture replacement path: %s", FileDialog::pathToUtf8(source.path).c_str());
    }
    const bool single = cache->isSingleDirectory();
    if (!sources.empty()) {
        const ReplacementDatabase database = cache->replacementDatabase();
        ImGui::BeginDisabled(!single);
        static const char* const shifts[] = {"None", "Half"};
        int shift = static_cast<int>(database.config.defaultShift);
        if (ImGui::Combo("Default Shift", &shift, shifts, 2)) {
            cache->setDefaultShift(static_cast<ReplacementShift>(shift));
        }
        static const char* const operations[] = {"Preload", "Stream", "Stall"};
        int operation = static_cast<int>(database.config.defaultOperation);
        if (ImGui::Combo("Default Operation", &operation, operations, 3)) {
            cache->setDefaultOperation(static_cast<ReplacementOperation>(operation));
        }
        // Index 1 is Stream. The test uses the local value, so the warning follows a new choice in
        // the same frame.
        if (operation != 1) {
            ImGui::TextUnformatted("Operation modes other than 'Stream' are not good for performance.");
            ImGui::TextUnformatted("Only set this if you know what you're doing!");
        }
        ImGui::EndDisabled();
        if (!single) {
            ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
        }
    }
    // Zero width fills the window, and the negative height stops 64 pixels above the bottom, which
    // leaves room for the buttons.
    ImGui::BeginChild("##textureReplacements", ImVec2(0, -64));
    ImGui::EndChild();

    // The buttons of this row are drawn first and acted on afterwards, so the whole row appears no
    // matter which one was pressed and each rememberItem() still follows its own button.
    const bool loadPack = ImGui::Button("Load pack");
    rememberItem("Load pack");
    ImGui::SameLine();
    const bool loadDirectory = ImGui::Button("Load directory");
    rememberItem("Load directory");
    ImGui::SameLine();
    const bool saveDirectory = ImGui::Button("Save directory");
    ImGui::SameLine();
    // Read once, so the label, the remembered name and the action below agree within the frame.
    const bool dumping = app.state->textureDumpingActive();
    const char* dumpLabel = dumping ? "Stop dumping textures" : "Start dumping textures";
    const bool toggleDumping = ImGui::Button(dumpLabel);
    rememberItem(dumpLabel);
    const FileDialog::Answer loadOne = [cache](const std::wstring& path) {
        if (!path.empty()) {
            cache->loadReplacementDirectory(sourceOf(path));
        }
    };
    if (loadPack) {
        FileDialog::askOpenFileName(packFilter, loadOne);
    } else if (loadDirectory) {
        FileDialog::askOpenDirectoryName(loadOne);
    } else if (saveDirectory) {
        cache->saveReplacementDatabase();
    } else if (toggleDumping) {
        State& state = *app.state;
        if (dumping) {
            state.stopTextureDumping();
        } else {
            // Created at the first dump and kept afterwards. The dumper is given a plain pointer,
            // so this editor has to keep the writer alive as long as the dumper may use it.
            if (!dumpWriter) {
                dumpWriter = std::make_unique<StateTextureDumpWriter>(state);
                state.frames.textureDumper.setDumpWriter(dumpWriter.get());
            }
            // A cancelled choice leaves dumping off (and still forgets what was dumped).
            FileDialog::askOpenDirectoryName(
                [dumped = &state](const std::wstring& path) { dumped->startTextureDumping(std::filesystem::path(path)); });
        }
    }
    if (single) {
        ImGui::SameLine();
        if (ImGui::Button("Remove unused entries")) {
            cache->removeUnusedEntries();
        }
    }
    if (!sources.empty()) {
        ImGui::SameLine();
        if (ImGui::Button("Unload textures")) {
            cache->clearReplacements();
        }
    }
    const bool loadPacks = ImGui::Button("Load packs");
    rememberItem("Load packs");
    ImGui::SameLine();
    const bool loadDirectories = ImGui::Button("Load directories");
    rememberItem("Load directories");
    if (loadPacks || loadDirectories) {
        // Each click starts with a new list, so paths from an earlier round are not loaded again.
        askForPacks(cache, loadPacks, std::make_shared<std::vector<ReplacementSource>>());
    }
}

void GameEditor::drawRenderTab(Application& app) {
    State& state = *app.state;
    FrametimeSources sources;
    // The workload and present threads write theirs meanwhile: copies of them as they are now.
    FrameTimeHistory present = app.presenter ? app.presenter->presentTimes.snapshot() : FrameTimeHistory(1);
    FrameTimeHistory rendererCPU = app.workloadRing ? app.workloadRing->frameTime.snapshot() : FrameTimeHistory(1);
    FrameTimeHistory rendererGPU = app.workloadRing ? app.workloadRing->gpuTime.snapshot() : FrameTimeHistory(1);
    FrameTimeHistory matching = app.workloadRing ? app.workloadRing->matchTime.snapshot() : FrameTimeHistory(1);
    FrameTimeHistory workload = app.workloadRing ? app.workloadRing->workloadTime.snapshot() : FrameTimeHistory(1);
    // The first five pointers refer to the local copies above and are valid only inside this
    // function; the others point at histories that the application and the state own.
    sources.present = &present;
    sources.rendererCPU = &rendererCPU;
    sources.rendererGPU = &rendererGPU;
    sources.matching = &matching;
    sources.workload = &workload;
    sources.displayListAPI = &app.displayListTimer;
    sources.displayListCPU = &state.walk.displayListTimer;
    sources.updateScreenAPI = &app.screenUpdateTimer;
    sources.updateScreenVIChanged = &state.screen.screenIntervalTimer;
    sources.updateScreenCPU = &state.screen.screenUpdateTimer;
    // The averages are worked out only if the plot call returns true. Otherwise renderTabLines
    // keeps the text of the last time.
    if (drawFrametimesPlot(frametimes, sources)) {
        auto average = [](const FrameTimeHistory* history) {
            if (history == nullptr || history->history.empty()) {
                return 0.0;
            }
            double sum = 0.0;
            for (double v : history->history) {
                sum += v;
            }
            return sum / double(history->history.size());
        };
        // Each text is used as a printf format and must take exactly two doubles, the milliseconds
        // and the rate, in that order.
        const std::pair<const char*, const FrameTimeHistory*> lines[] = {
            {"Average Present (OS): %fms (%.1f FPS)\n", sources.present},
            {"Average Renderer (CPU): %fms (%.1f FPS)\n", sources.rendererCPU},
            {"Average Renderer (GPU): %fms (%.1f FPS)\n", sources.rendererGPU},
            {"Average Matching (CPU): %fms (%.1f FPS)\n", sources.matching},
            {"Average Workload: %fms (%.1f FPS)\n", sources.workload},
            {"Average Display List (API): %fms (%.1f FPS)\n", sources.displayListAPI},
            {"Average Display List (CPU): %fms (%.1f FPS)\n", sources.displayListCPU},
            {"Average Update Screen (API): %fms (%.1f FPS)\n", sources.updateScreenAPI},
            {"Average Update Screen (VI Changed): %fms (%.1f FPS)\n", sources.updateScreenVIChanged},
            {"Average Update Screen (CPU): %fms (%.1f FPS)\n", sources.updateScreenCPU},
        };
        renderTabLines.clear();
        for (const auto& [format, history] : lines) {
            const double a = average(history);
            char text[128];
            // The rate is 1000 divided by the milliseconds: 20 ms gives 50.0 FPS. An average of 0
            // prints 0.0 FPS instead of dividing by zero, and snprintf cuts off text beyond the
            // buffer.
            std::snprintf(text, sizeof text, format, a, a > 0.0 ? 1000.0 / a : 0.0);
            ImGui::TextUnformatted(text);
            renderTabLines.emplace_back(text);
        }
        ImGui::NewLine();
        if (app.textureCache) {
            const TextureCache::PoolStatistics pool = app.textureCache->getPoolStatistics();
            ImGui::Text("Texture Pool Used: %.1f MB\n", double(pool.used) / 1048576.0);
            ImGui::Text("Texture Pool Cached: %.1f MB\n", double(pool.cached) / 1048576.0);
            ImGui::Text("Texture Pool Limit: %1.f MB\n", double(pool.limit) / 1048576.0);
            // Divided by 1000 to reach the milliseconds in the label: 2500 is shown as 2.5 ms.
            ImGui::Text("Average Texture Stream: %fms\n", double(app.textureCache->getAverageStreamTime()) / 1000.0);
        }
    }
    ImGui::NewLine();
    ImGui::Text("Specialized Shaders: %u", specializedShaderCount(app.rasterShaderPool.get()));
    ImGui::NewLine();
    if (app.workloadRing) {
        // Checkbox() needs a plain bool, so bit 0 of the shared value is copied out and 0 or 1 is
        // stored back in each frame, clicked or not.
        bool only = (app.workloadRing->ubershadersOnly.load() & 1) != 0;
        ImGui::Checkbox("Ubershaders Only", &only);
        app.workloadRing->ubershadersOnly.exchange(only ? 1 : 0);
        bool visible = (app.workloadRing->ubershadersVisible.load() & 1) != 0;
        ImGui::Checkbox("Ubershaders Visible", &visible);
        app.workloadRing->ubershadersVisible.exchange(visible ? 1 : 0);
    }
    ImGui::NewLine();
    static const char* const apiNames[] = {"Graphics API: D3D12", "Graphics API: Vulkan", "Graphics API: Metal"};
    // The unsigned cast and the test against 2 keep the index inside the three labels; the value
    // of Automatic ends up as Unknown.
    const auto api = static_cast<std::uint32_t>(app.chosenGraphicsAPI);
    ImGui::TextUnformatted(api <= 2 ? apiNames[api] : "Graphics API: Unknown");
    if (app.appWindow) {
        ImGui::Text("Display Refresh Rate (OS): %d\n", int(app.appWindow->getRefreshRate()));
    }
    if (app.device) {
        const glisk::RenderDeviceCapabilities& caps = app.device->getCapabilities();
        if (caps.displayTiming && app.swapChain) {
            ImGui::Text("Display Refresh Rate (RHI): %d\n", int(app.swapChain->getRefreshRate()));
        }
        const glisk::RenderDeviceDescription& description = app.device->getDescription();
        ImGui::Text("Device: %s", description.name.c_str());
        ImGui::Text("Vendor ID: 0x%08x", unsigned(description.vendor));
        ImGui::Text("Driver Version: 0x%016llx", static_cast<unsigned long long>(description.driverVersion));
        ImGui::Text("Raytracing: %d", int(caps.raytracing));
        ImGui::Text("Raytracing State Update: %d", int(caps.raytracingStateUpdate));
        ImGui::Text("Sample Locations: %d", int(caps.sampleLocations));
        ImGui::Text("Descriptor Indexing: %d", int(caps.descriptorIndexing));
        ImGui::Text("Scalar Block Layout: %d", int(caps.scalarBlockLayout));
        ImGui::Text("Sampler Mirror Clamp To Edge: %d", int(caps.samplerMirrorClampToEdge));
        ImGui::Text("Present Wait: %d", int(caps.presentWait));
        ImGui::Text("Display Timing: %d", int(caps.displayTiming));
        ImGui::Text("Prefer HDR: %d", int(caps.preferHDR));
    }
}

} // namespace Vosk
