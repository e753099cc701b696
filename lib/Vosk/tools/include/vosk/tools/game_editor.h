// The inspector's main window, "Game editor": the renderer's live settings (Configuration), the
// texture packs and dumps (Textures), the debugger (Debugger) and the frame times and device
// facts (Render). One GameEditor belongs to one Application; `install` makes the Application
// build a frame of it at the end of every full sync while developer mode is on.
//
// Thread: the Gfx Thread, under the PresentRing's inspector mutex (taken by drawFrame).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <imgui.h>

#include "vosk/app/application.h"
#include "vosk/tools/configuration_apply.h"
#include "vosk/tools/debugger.h"
#include "vosk/tools/line_plot.h"

namespace Vosk {

// False for the APIs that cannot start on this platform (Direct3D 12 and Metal).
bool isGraphicsAPISupported(UserConfiguration::GraphicsAPI api);
// 2, 4 or 8 samples for the MSAA options, 1 for anything else.
std::uint32_t sampleCountFromAntialiasing(UserConfiguration::Antialiasing option);

class GameEditor {
public:
    // Makes `app` build this editor's frames; the editor must outlive the Application's rings.
    void install(Application& app);
    // One inspector frame over `shown`, the workload slot the State is about to hand over or
    // repeats: nothing when no inspector is open. The debugger's pause and view settings reach
    // the State afterwards.
    void drawFrame(Application& app, Workload& shown);

    Debugger debugger;
    LinePlot frametimes;
    // The colour format seen on the first frame (3: not yet recorded).
    std::int32_t initialColorFormat = 3;
    // The folder that texture dumps go to; empty while dumping is off.
    std::filesystem::path textureDumpFolder;
    bool savePending = false;
    // Where the tabs and the Textures tab's buttons were drawn in the last frame (screen pixels),
    // by label: for tools and tests that drive the window with the pointer.
    struct ItemRect {
        ImVec2 min, max;
    };
    std::map<std::string, ItemRect> itemRects;

private:
    void rememberItem(const char* label);
    void drawConfigurationTab(Application& app, ConfigurationEdits& edits);
    void drawTexturesTab(Application& app);
    void drawRenderTab(Application& app);
    // The debugger window over `shown`, with F4 from SDL's keyboard state and the dump and dialog
    // actions.
    void drawDebuggerTab(Application& app, Workload& shown);
};

} // namespace Vosk
