// The inspector's main window, "Game editor": the renderer's live settings (Configuration), the
// texture packs and dumps (Textures), the debugger (Debugger) and the frame times and device
// facts (Render). One GameEditor belongs to one Application; `install` makes the Application
// build a frame of it at the end of every full sync while developer mode is on, and apply the
// presets it keeps.
//
// Thread: the Gfx Thread, under the PresentRing's inspector mutex (taken by drawFrame).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "vosk/app/application.h"
#include "vosk/tools/configuration_apply.h"
#include "vosk/tools/debugger.h"
#include "vosk/tools/item_rects.h"
#include "vosk/tools/line_plot.h"
#include "vosk/tools/preset_store.h"
#include "vosk/tools/texture_dump.h"

namespace Vosk {

// False for the APIs that cannot start on this platform (Direct3D 12 and Metal).
bool isGraphicsAPISupported(UserConfiguration::GraphicsAPI api);
// 2, 4 or 8 samples for the MSAA options, 1 for anything else.
std::uint32_t sampleCountFromAntialiasing(UserConfiguration::Antialiasing option);

class GameEditor {
public:
    GameEditor() { debugger.itemRects = &itemRects; }
    GameEditor(const GameEditor&) = delete;
    GameEditor& operator=(const GameEditor&) = delete;

    // Makes `app` build this editor's frames and apply its presets (read from the renderer's user
    // folder); the editor must outlive the Application's rings and State.
    void install(Application& app);
    // One inspector frame over `shown`, the workload slot the State is about to hand over or
    // repeats: nothing when no inspector is open. The debugger's pause and view settings reach
    // the State afterwards.
    void drawFrame(Application& app, Workload& shown);

    Debugger debugger;
    PresetStore presets;
    LinePlot frametimes;
    // The colour format seen on the first frame (3: not yet recorded).
    std::int32_t initialColorFormat = 3;
    bool savePending = false;
    // The cursor at the previous inspector frame, for the free camera.
    Int2 freeCameraCursor;
    // Where the tabs, the Textures tab's buttons and the debugger's controls, headers and picker
    // entries were drawn in the last frame, by label: for tools and tests that drive the window
    // with the pointer.
    ItemRects itemRects;
    // The Render tab's average lines as it last drew them (Gfx Thread).
    std::vector<std::string> renderTabLines;
    // The State's dump writer, installed when dumping starts.
    std::unique_ptr<StateTextureDumpWriter> dumpWriter;

private:
    void rememberItem(const char* label) { itemRects.note(label); }
    // A right click over the picture: the draw calls of `shown` under the cursor go to the picker.
    void pickUnderCursor(Application& app, Workload& shown);
    void drawConfigurationTab(Application& app, ConfigurationEdits& edits);
    void drawTexturesTab(Application& app);
    void drawRenderTab(Application& app);
    // The debugger window over `shown`, with F4 from SDL's keyboard state and the dump and dialog
    // actions.
    void drawDebuggerTab(Application& app, Workload& shown);
};

} // namespace Vosk
