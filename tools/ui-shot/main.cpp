// ui-shot: shows one UI screen in an SDL window, presented through the graphics layer, the way
// the renderer will: a present thread acquires, clears to black, calls the UI's per-frame hook
// with the recording command list and framebuffer, and presents; the main thread runs the input
// layer's event pump. Events can be injected, and the last frame written as PNG. With
// --reference it instead draws the same screen with a CPU rasteriser (no window, no GPU). Its
// flags, screens and exit status: help_text below (what --help prints).
#include "cpu_render.h"
#include "launcher_screens.h"
#include "mod_screen.h"
#include "screens.h"
#include "settings_screens.h"

#include "zephromenus/mod_menu.h"

#include "zephroui/color_parser.h"
#include "zephroui/layout_host.h"
#include "zephroui/message_box.h"
#include "zephroui/program_config.h"
#include "zephroui/render_interface.h"
#include "zephroui/ui_context.h"
#include "zephroui/ui_frame.h"
#include "zephroui/widgets/containers.h"

#include "zephroinput/controls_file.h"
#include "zephroinput/event_pump.h"
#include "zephroinput/host_hooks.h"
#include "zephroinput/players.h"

#include "zephro/game.h"
#include "zephro/mods/mod_registry.h"

#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/ElementDocument.h"
#include "rml/ElementSVG.h"

#include "platform/dynamic_library.h"

#include <glisk/vulkan/render_vulkan.h>

#include <SDL.h>
#include <SDL_vulkan.h>

#include <stb/stb_image_write.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace glisk;

struct Options {
    int width = 1280, height = 720;
    std::string screen = "test-card";
    int frames = 3;
    std::string out, reference, keys, ready_file, stop_file, program_dir, mod;
    std::vector<std::string> drop; // files of one drop, after the first frame
    bool churn = false;
    bool test_game = false;
    uint64_t test_game_hash = 0;
    int64_t clock_ms = -1; // >= 0: the widgets' clock stands still at this time (still screenshots)
    int pointer_x = -1, pointer_y = -1; // >= 0: the pointer moves there before the screen is built
    bool help = false;
};

const char usage_text[] = "usage: ui-shot [--size WxH] [--screen NAME] [--frames N] [--out FILE.png]\n"
                          "               [--reference FILE.png] [--keys LIST] [--churn] [--ready-file F] [--stop-file F]\n"
                          "               [--program-dir DIR] [--clock MS] [--pointer X,Y] [--mod APP_FOLDER:MOD_ID:FUNCTION]\n"
                          "               [--drop FILE...] [--test-game HASH]\n";

const char help_text[] = "Shows one UI screen in an SDL window through the graphics layer, standing in for the renderer's\n"
                         "application and present thread: the Vulkan device and swap chain, the UI's frame hook on a\n"
                         "present thread and the input pump on the main thread.\n"
                         "  --size WxH            window size (default 1280x720)\n"
                         "  --screen NAME         the screen (default test-card): test-card, grid, empty, gallery (every\n"
                         "                        widget at rest, hovered, focused, disabled and checked), prompt-choice,\n"
                         "                        prompt-info, notification, tabbed-modal, icons (SVG icons plain, tinted\n"
                         "                        and in an icon button), mod-image (an image view of an RGBA32 texture made\n"
                         "                        from its own pixels, built as a mod builds UI: through the UI exports from\n"
                         "                        a synthetic guest caller), settings:general, settings:controls,\n"
                         "                        settings:graphics, settings:sound, settings:mods (the mods folder scanned\n"
                         "                        and \"mods.json\" applied first), launcher, game-modes (the launcher's game\n"
                         "                        mode menu); the settings screens create the settings tabs, load them from\n"
                         "                        the app folder and open the modal on the tab\n"
                         "  --frames N            frames to present (default 3)\n"
                         "  --out FILE.png        write the last of them as PNG\n"
                         "  --reference FILE.png  draw the same screen with a CPU rasteriser instead (no window, no GPU)\n"
                         "  --keys LIST           comma-separated key:NAME (an SDL key name), button:NAME (an SDL game\n"
                         "                        controller button), move:X:Y, click:X:Y, drop:PATH, injected after the\n"
                         "                        first frame\n"
                         "  --drop FILE...        one drop of all the files (drop-begin, drop-file each, drop-complete)\n"
                         "                        through the input pump after the first frame; the settings screens\n"
                         "                        install the mod menu's drop handler\n"
                         "  --churn               release and queue an image, grow the page and resize the window every\n"
                         "                        frame\n"
                         "  --clock MS            the widgets' clock stands still at MS milliseconds (pulsing focus rings\n"
                         "                        hold still)\n"
                         "  --mod APP_FOLDER:MOD_ID:FUNCTION\n"
                         "                        load that code mod of the app folder as game start does and call its\n"
                         "                        exported function on the main thread; it builds and shows its own screen\n"
                         "                        through the UI exports\n"
                         "  --test-game HASH      register the test game (internal name \"VARETH WILDS\") expecting a ROM\n"
                         "                        image whose XXH3-64 is HASH (hexadecimal); the launcher screens register\n"
                         "                        it with hash 0 otherwise\n"
                         "  --ready-file F        written once --frames frames are presented\n"
                         "  --stop-file F         after --frames frames, go on presenting until F exists (for\n"
                         "                        screenshots taken from outside)\n"
                         "  --program-dir DIR     the folder the program runs in, where the \"assets\" folder lies (default:\n"
                         "                        the build folder)\n"
                         "  --pointer X,Y         the pointer moves to X,Y in the window before the screen is built (the\n"
                         "                        UI in mouse mode, hovering what lies there)\n"
                         "  -h, --help            print this text\n"
                         "A window that opens under the pointer waits for its first pointer motion before the screen is\n"
                         "built, so that still pictures repeat exactly.\n"
                         "Exit status: 0 done, 1 the mod could not be run, 2 usage or set-up failure, 3 validation messages\n"
                         "were reported.\n";

uint64_t g_still_clock_ns = 0;

std::mutex g_messages_mutex;
std::vector<std::string> g_messages;

VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    std::lock_guard lock(g_messages_mutex);
    g_messages.emplace_back(data->pMessage ? data->pMessage : "(no text)");
    std::fprintf(stderr, "validation: %s\n", data->pMessage ? data->pMessage : "(no text)");
    return VK_FALSE;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--help" || a == "-h") {
            o.help = true;
            return true;
        } else if (a == "--size") {
            if (std::sscanf(value().c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0)
                return false;
        } else if (a == "--screen") {
            o.screen = value();
        } else if (a == "--frames") {
            o.frames = std::atoi(value().c_str());
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--reference") {
            o.reference = value();
        } else if (a == "--keys") {
            o.keys = value();
        } else if (a == "--clock") {
            o.clock_ms = std::atoll(value().c_str());
            if (o.clock_ms < 0)
                return false;
        } else if (a == "--pointer") {
            if (std::sscanf(value().c_str(), "%d,%d", &o.pointer_x, &o.pointer_y) != 2 || o.pointer_x < 0 || o.pointer_y < 0)
                return false;
        } else if (a == "--churn") {
            o.churn = true;
        } else if (a == "--ready-file") {
            o.ready_file = value();
        } else if (a == "--stop-file") {
            o.stop_file = value();
        } else if (a == "--mod") {
            o.mod = value();
        } else if (a == "--test-game") {
            const std::string hash = value();
            char* end = nullptr;
            o.test_game_hash = std::strtoull(hash.c_str(), &end, 16);
            if (hash.empty() || *end != '\0')
                return false;
            o.test_game = true;
        } else if (a == "--program-dir") {
            o.program_dir = value();
        } else if (a == "--drop") {
            while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
                o.drop.push_back(argv[++i]);
            if (o.drop.empty())
                return false;
        } else {
            return false;
        }
    }
    const bool by_mods = o.screen == "mod-image" || !o.mod.empty();
    const bool gpu_only = by_mods || uishot::is_settings_screen(o.screen) || uishot::is_launcher_screen(o.screen);
    return (uishot::screen_exists(o.screen) || (gpu_only && o.reference.empty())) && o.frames > 0;
}

bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
    return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

// The program's start-up as far as the UI needs it: identity, fonts, app folder and mod folders.
void prepare_program(const Options& o) {
    std::filesystem::current_path(o.program_dir.empty() ? std::filesystem::path(ZEPHRO_PROGRAM_DIR)
                                                        : std::filesystem::path(o.program_dir));
    zephroui::programconfig::set_program_name("Vareth Wilds UI shot");
    zephroui::programconfig::set_program_id("zephro-ui-shot");
    zephroui::register_primary_font("ChiaroNormal.otf", "Chiaro");
    zephroui::register_extra_font("ChiaroBold.otf");
    const std::filesystem::path app = zephroui::get_app_folder_path();
    std::error_code ec;
    std::filesystem::create_directories(app, ec);
    zephro::set_app_folder_path(app);
    zephro::mods::prepare_mod_folders();
    // The player's bindings (defaults in a fresh folder): modals show them as key hints.
    zephroinput::load_controls(app / "controls.json");
    zephroinput::set_single_player_mode(true);
}

std::vector<std::string> split(const std::string& s, char c) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, c))
        if (!part.empty())
            out.push_back(part);
    return out;
}

// One drop of several files: drop-begin, a drop-file per file, drop-complete.
void inject_drop(const std::vector<std::string>& files) {
    if (files.empty())
        return;
    SDL_Event e{};
    e.type = SDL_DROPBEGIN;
    SDL_PushEvent(&e);
    for (const std::string& path : files) {
        SDL_Event d{};
        d.type = SDL_DROPFILE;
        d.drop.file = static_cast<char*>(SDL_malloc(path.size() + 1));
        std::memcpy(d.drop.file, path.c_str(), path.size() + 1);
        SDL_PushEvent(&d);
    }
    e.type = SDL_DROPCOMPLETE;
    SDL_PushEvent(&e);
}

void inject(const std::string& keys) {
    for (const std::string& token : split(keys, ',')) {
        std::vector<std::string> f = split(token, ':');
        SDL_Event e{};
        if (f.size() == 2 && f[0] == "key") {
            const SDL_Keycode k = SDL_GetKeyFromName(f[1].c_str());
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = k;
            e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
            SDL_PushEvent(&e);
            e.type = SDL_KEYUP;
            SDL_PushEvent(&e);
        } else if (f.size() == 2 && f[0] == "button") {
            e.type = SDL_CONTROLLERBUTTONDOWN;
            e.cbutton.button = uint8_t(SDL_GameControllerGetButtonFromString(f[1].c_str()));
            SDL_PushEvent(&e);
            e.type = SDL_CONTROLLERBUTTONUP;
            SDL_PushEvent(&e);
        } else if (f.size() == 3 && (f[0] == "move" || f[0] == "click")) {
            e.type = SDL_MOUSEMOTION;
            e.motion.x = std::atoi(f[1].c_str());
            e.motion.y = std::atoi(f[2].c_str());
            SDL_PushEvent(&e);
            if (f[0] == "click") {
                SDL_Event b{};
                b.type = SDL_MOUSEBUTTONDOWN;
                b.button.button = SDL_BUTTON_LEFT;
                b.button.x = e.motion.x;
                b.button.y = e.motion.y;
                SDL_PushEvent(&b);
                b.type = SDL_MOUSEBUTTONUP;
                SDL_PushEvent(&b);
            }
        } else if (f.size() >= 2 && f[0] == "drop") {
            e.type = SDL_DROPBEGIN;
            SDL_PushEvent(&e);
            SDL_Event d{};
            d.type = SDL_DROPFILE;
            const std::string path = token.substr(5);
            d.drop.file = static_cast<char*>(SDL_malloc(path.size() + 1));
            std::memcpy(d.drop.file, path.c_str(), path.size() + 1);
            SDL_PushEvent(&d);
            e.type = SDL_DROPCOMPLETE;
            SDL_PushEvent(&e);
        } else {
            std::fprintf(stderr, "ui-shot: unknown event '%s'\n", token.c_str());
        }
    }
}

int run_reference(const Options& o) {
    const float clear[4] = {0, 0, 0, 1};
    uishot::CpuRender render(o.width, o.height, clear);
    Rml::SetRenderInterface(render.GetAdaptedInterface());
    Rml::Initialise();
    Rml::SVG::Initialise();
    zephroui::register_color_element();
    zephroui::install_color_parser_hack();
    Rml::Context* context = Rml::CreateContext("main", {o.width, o.height});
    context->SetDensityIndependentPixelRatio(float(o.height) / 1080.0f);
    zephroui::set_layout_context(context);
    Rml::LoadFontFace(zephroui::get_asset_path("NotoEmoji-Regular.ttf").string(), true);
    Rml::LoadFontFace(zephroui::get_asset_path("promptfont/promptfont.ttf").string(), false);
    Rml::LoadFontFace(zephroui::get_asset_path(zephroui::get_primary_font_file().c_str()).string(), false);
    for (const std::string& extra : zephroui::get_extra_fonts())
        Rml::LoadFontFace(zephroui::get_asset_path(extra.c_str()).string(), false);
    zephroui::load_base_styles(zephroui::get_asset_path("zephro.rcss"));
    // The frame loop's stack of shown contexts without a renderer, so that dialogs can show
    // themselves over the screen as they do in the program.
    zephroui::start_shown_contexts_for_tests();
    zephroui::ContextId id =
        uishot::build_screen(o.screen, [&](const std::string& s, const std::vector<uint8_t>& b) { render.add_image(s, b); });
    zephroui::show_context(id);
    uishot::open_dialogs(o.screen);
    for (zephroui::ShownContext shown : zephroui::get_shown_contexts()) {
        shown.id.open();
        shown.id.process_updates();
        shown.id.close();
    }
    {
        zephroui::LayoutLock lock(zephroui::layout_mutex());
        context->Update();
        context->Render();
    }
    const bool ok = write_png(o.reference, o.width, o.height, render.pixels());
    zephroui::destroy_all_contexts();
    zephroui::stop_shown_contexts_for_tests();
    zephroui::set_layout_context(nullptr);
    Rml::Shutdown();
    return ok ? 0 : 2;
}

struct Presenter {
    std::unique_ptr<RenderInterface> graphics;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderSwapChain> swap_chain;
    RenderFormat format = RenderFormat::UNKNOWN; // the swap chain's
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderCommandSemaphore> acquired;
    std::vector<std::unique_ptr<RenderCommandSemaphore>> rendered;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;

    void rebuild() {
        framebuffers.clear();
        for (uint32_t i = 0; i < swap_chain->getTextureCount(); ++i) {
            const RenderTexture* attachments[] = {swap_chain->getTexture(i)};
            RenderFramebufferDesc desc;
            desc.colorAttachments = attachments;
            desc.colorAttachmentsCount = 1;
            framebuffers.push_back(device->createFramebuffer(desc));
        }
        while (rendered.size() < swap_chain->getTextureCount())
            rendered.push_back(device->createCommandSemaphore());
    }
};

// What the present thread tells the main thread.
struct PresentProgress {
    std::atomic<int> presented{0};
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false}; // the grabbed frame could not be written
    std::atomic<bool> dropped{false}; // the pump has handed --drop's files over
};

// The borderless window at the screen's corner, with SDL's video, controller and event parts.
SDL_Window* open_window(const Options& o) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "ui-shot: SDL: %s\n", SDL_GetError());
        return nullptr;
    }
    SDL_Window* window =
        SDL_CreateWindow("ui-shot", 0, 0, o.width, o.height, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
    if (!window)
        std::fprintf(stderr, "ui-shot: window: %s\n", SDL_GetError());
    return window;
}

// The graphics layer's device, queue and two-image swap chain on the window; validation messages
// are collected when the instance has the debug-utils extension. Says what is missing on standard
// error.
bool set_up_presenter(Presenter& p, SDL_Window* window) {
#if defined(__SANITIZE_ADDRESS__)
    // The loader unloads the software driver with the instance; its process-wide caches would
    // then read as leaks from an unknown module. One extra reference keeps it mapped.
    static auto* driver = new platform::DynamicLibrary();
    driver->open("libvulkan_lvp.so");
#endif
    p.graphics = createVulkanInterface();
    if (!p.graphics) {
        std::fprintf(stderr, "ui-shot: no Vulkan\n");
        return false;
    }
    auto* vk_interface = static_cast<VulkanInterface*>(p.graphics.get());
    if (vk_interface->debugUtilsEnabled) {
        VkDebugUtilsMessengerCreateInfoEXT info = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
        info.pfnUserCallback = on_message;
        vkCreateDebugUtilsMessengerEXT(vk_interface->instance, &info, nullptr, &p.messenger);
    }
    p.device = p.graphics->createDevice();
    if (!p.device) {
        std::fprintf(stderr, "ui-shot: no Vulkan device\n");
        return false;
    }
    p.queue = p.device->createCommandQueue(RenderCommandListType::DIRECT);
    RenderSwapChainDesc desc;
    desc.window = window;
    desc.format = p.device->getCapabilities().preferredSwapChainFormat;
    desc.textureCount = 2;
    desc.maxFrameLatency = 1;
    p.swap_chain = p.queue->createSwapChain(desc);
    p.format = desc.format;
    p.list = p.queue->createCommandList();
    p.fence = p.device->createCommandFence();
    p.acquired = p.device->createCommandSemaphore();
    return true;
}

// The input layer's pump hands events to the UI; the settings screens also take dropped files.
void install_input_hooks(const Options& o) {
    zephroinput::HostHooks hooks;
    hooks.queue_event = zephroui::queue_event;
    hooks.is_context_capturing_input = zephroui::is_context_capturing_input;
    hooks.is_mouse_active = zephroui::is_mouse_active;
    hooks.activate_mouse = zephroui::activate_mouse;
    if (uishot::is_settings_screen(o.screen)) {
        hooks.drop_files = [](const std::vector<std::filesystem::path>& files) {
            zephroui::drop_files(std::list<std::filesystem::path>(files.begin(), files.end()));
        };
        hooks.refresh_mod_menu = zephroui::refresh_mod_menu;
    }
    zephroinput::set_host_hooks(hooks);
}

// The UI's init hook, called as the renderer calls it once the device exists, after what the
// launcher and settings screens need before it.
void start_ui(const Options& o, Presenter& p, SDL_Window* window) {
    zephroui::set_program_window(window);
    if (o.test_game)
        uishot::register_test_game(o.test_game_hash);
    if (uishot::is_launcher_screen(o.screen))
        uishot::prepare_launcher();
    else if (uishot::is_settings_screen(o.screen))
        uishot::prepare_settings();
    zephroui::init_ui(p.graphics.get(), p.device.get());
}

// A window that opens under the pointer gets one pointer motion, which puts the UI in mouse mode
// and takes the focus off a screen's first element. Waiting for it before the screen is built
// makes every run start the same way (the still pictures are compared with golden ones).
void wait_for_pointer_focus(const Options& o, SDL_Window* window) {
    int pointer_x = 0, pointer_y = 0, window_x = 0, window_y = 0;
    SDL_GetGlobalMouseState(&pointer_x, &pointer_y);
    SDL_GetWindowPosition(window, &window_x, &window_y);
    const SDL_Rect window_rect{window_x, window_y, o.width, o.height};
    const SDL_Point pointer{pointer_x, pointer_y};
    if (SDL_PointInRect(&pointer, &window_rect))
        for (int i = 0; i < 2000 && SDL_GetMouseFocus() != window; ++i) {
            zephroinput::handle_events();
            SDL_Delay(1);
        }
    if (o.pointer_x >= 0) {
        SDL_WarpMouseInWindow(window, o.pointer_x, o.pointer_y);
        for (int i = 0; i < 200; ++i) {
            zephroinput::handle_events();
            int x = -1, y = -1;
            SDL_GetMouseState(&x, &y);
            if (x == o.pointer_x && y == o.pointer_y)
                break;
            SDL_Delay(1);
        }
    }
}

// Builds and shows the screen --screen names, or runs the --mod function that shows its own
// (the screen is then empty). False when the mod could not be loaded or run.
bool show_screen(const Options& o, zephroui::ContextId& screen) {
    auto queue_image = [](const std::string& s, const std::vector<uint8_t>& b) { zephroui::queue_image_from_bytes_file(s, b); };
    if (!o.mod.empty()) {
        // APP_FOLDER:MOD_ID:FUNCTION; the mod shows its own screen.
        const size_t last = o.mod.rfind(':');
        const size_t middle = last == std::string::npos ? last : o.mod.rfind(':', last - 1);
        int32_t v0 = 0;
        if (middle == std::string::npos ||
            !uishot::run_mod_function(o.mod.substr(0, middle), o.mod.substr(middle + 1, last - middle - 1),
                                      o.mod.substr(last + 1), v0))
            return false;
        std::printf("ui-shot: the mod's function returned %d\n", v0);
    } else if (o.screen == "mod-image") {
        screen = uishot::build_mod_image_screen(); // shown through the exports
    } else if (uishot::is_launcher_screen(o.screen)) {
        screen = uishot::open_launcher(o.screen);
    } else if (uishot::is_settings_screen(o.screen)) {
        screen = uishot::open_settings(o.screen);
    } else {
        screen = uishot::build_screen(o.screen, queue_image, o.churn ? 10 : 500);
        zephroui::show_context(screen);
        uishot::open_dialogs(o.screen);
    }
    return true;
}

// --churn: release and queue an image anew, and grow the page, every frame.
void churn_frame(zephroui::ContextId screen, int frame) {
    const uint32_t side = 8 + uint32_t(frame % 24);
    std::vector<uint8_t> pixels(size_t(side) * side * 4, uint8_t(frame * 13));
    zephroui::release_image("churn");
    zephroui::queue_image_from_bytes_rgba32("churn", pixels, side, side);
    uishot::grow_grid(screen, 10 + frame);
}

// The swap chain's images cannot be copied from: a grabbed frame is drawn into a target of its
// own, then copied to the swap-chain image and to a readback buffer with rows of `pitch` bytes.
struct GrabTarget {
    uint32_t pitch = 0;
    std::unique_ptr<RenderBuffer> readback;
    std::unique_ptr<RenderTexture> texture;
    std::unique_ptr<RenderFramebuffer> framebuffer;
};

GrabTarget make_grab_target(Presenter& p, uint32_t w, uint32_t h) {
    GrabTarget g;
    g.pitch = (w * 4 + 255) / 256 * 256;
    g.readback = p.device->createBuffer(RenderBufferDesc::make(uint64_t(g.pitch) * h, RenderHeapType::READBACK, 0));
    g.texture = p.device->createTexture(RenderTextureDesc::Texture2D(w, h, 1, p.format, RenderTextureFlag::RENDER_TARGET));
    const RenderTexture* attachments[] = {g.texture.get()};
    RenderFramebufferDesc fbd;
    fbd.colorAttachments = attachments;
    fbd.colorAttachmentsCount = 1;
    g.framebuffer = p.device->createFramebuffer(fbd);
    return g;
}

// The grabbed frame's pixels as opaque RGBA, written as PNG.
bool write_grab(const GrabTarget& g, RenderFormat format, uint32_t w, uint32_t h, const std::string& path) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    const uint8_t* src = static_cast<const uint8_t*>(g.readback->map());
    const bool bgra = format == RenderFormat::B8G8R8A8_UNORM;
    for (uint32_t y = 0; src && y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* s = src + size_t(y) * g.pitch + x * 4;
            uint8_t* d = &rgba[(size_t(y) * w + x) * 4];
            d[0] = bgra ? s[2] : s[0];
            d[1] = s[1];
            d[2] = bgra ? s[0] : s[2];
            d[3] = 255;
        }
    g.readback->unmap();
    return write_png(path, int(w), int(h), rgba);
}

// One frame on the present thread: acquire, clear to black, the UI's frame hook, present, and
// wait for it; with `grab`, the frame is also written to --out. False when the swap chain had no
// image to give (it is rebuilt and nothing is presented).
bool present_frame(Presenter& p, const Options& o, bool grab, PresentProgress& progress) {
    if (p.swap_chain->needsResize() || p.swap_chain->isEmpty()) {
        p.framebuffers.clear();
        if (!p.swap_chain->resize()) {
            SDL_Delay(2);
            return false;
        }
        p.rebuild();
    }
    uint32_t index = 0;
    if (!p.swap_chain->acquireTexture(p.acquired.get(), &index)) {
        p.framebuffers.clear();
        p.swap_chain->resize();
        p.rebuild();
        return false;
    }
    RenderTexture* texture = p.swap_chain->getTexture(index);
    const uint32_t w = p.swap_chain->getWidth(), h = p.swap_chain->getHeight();
    GrabTarget target;
    if (grab)
        target = make_grab_target(p, w, h);
    RenderTexture* drawn = grab ? target.texture.get() : texture;
    RenderFramebuffer* framebuffer = grab ? target.framebuffer.get() : p.framebuffers[index].get();
    p.list->begin();
    RenderTextureBarrier to_target(drawn, RenderTextureLayout::COLOR_WRITE);
    p.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_target, 1);
    p.list->setFramebuffer(framebuffer);
    p.list->clearColor(0, RenderColor{0, 0, 0, 1});
    zephroui::update_ui(p.list.get(), framebuffer);
    if (grab) {
        RenderTextureBarrier to_copy[] = {{target.texture.get(), RenderTextureLayout::COPY_SOURCE},
                                          {texture, RenderTextureLayout::COPY_DEST}};
        p.list->barriers(RenderBarrierStage::COPY, nullptr, 0, to_copy, 2);
        p.list->copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(target.readback.get(), p.format, w, h, 1, target.pitch / 4),
            RenderTextureCopyLocation::Subresource(target.texture.get()));
        p.list->copyTexture(texture, target.texture.get());
    }
    RenderTextureBarrier to_present(texture, RenderTextureLayout::PRESENT);
    p.list->barriers(RenderBarrierStage::NONE, nullptr, 0, &to_present, 1);
    p.list->end();
    const RenderCommandList* lists[] = {p.list.get()};
    RenderCommandSemaphore* waits[] = {p.acquired.get()};
    RenderCommandSemaphore* signals[] = {p.rendered[index].get()};
    p.queue->executeCommandLists(lists, 1, waits, 1, signals, 1, p.fence.get());
    p.swap_chain->present(index, signals, 1);
    p.queue->waitForCommandFence(p.fence.get());
    if (grab && !write_grab(target, p.format, w, h, o.out))
        progress.failed = true;
    return true;
}

// The present thread: --frames frames (the last one grabbed), then on until --stop-file exists.
void run_present_loop(Presenter& p, const Options& o, zephroui::ContextId screen, PresentProgress& progress) {
    for (int frame = 0;; ++frame) {
        // A dropped file's installation runs on a thread of its own: the counted frames begin
        // once it has ended, so that the last one shows its outcome.
        if (!o.drop.empty() && frame > 0 && (!progress.dropped || zephroui::is_mod_install_running())) {
            present_frame(p, o, false, progress);
            --frame;
            continue;
        }
        const bool counted = frame < o.frames;
        if (!counted && (o.stop_file.empty() || std::filesystem::exists(o.stop_file)))
            break;
        if (o.churn)
            churn_frame(screen, frame);
        const bool last = counted && frame == o.frames - 1;
        if (!present_frame(p, o, last && !o.out.empty(), progress))
            continue;
        if (counted)
            progress.presented.fetch_add(1);
        if (last && !o.ready_file.empty())
            std::ofstream(o.ready_file) << "ready\n";
    }
    progress.done = true;
}

// The main thread while the present thread runs: the pump, injected events after the first
// frame, window size churn.
void pump_events(const Options& o, SDL_Window* window, PresentProgress& progress) {
    bool injected = o.keys.empty() && o.drop.empty();
    int last_resize = -1;
    while (!progress.done) {
        zephroinput::handle_events();
        const int n = progress.presented.load();
        if (!injected && n >= 1) {
            inject(o.keys);
            inject_drop(o.drop);
            zephroinput::handle_events();
            progress.dropped = true;
            injected = true;
        }
        if (o.churn && n != last_resize) {
            last_resize = n;
            SDL_SetWindowSize(window, o.width - (n % 7) * 16, o.height - (n % 5) * 12);
        }
        SDL_Delay(1);
    }
}

// The UI's shutdown hook before the device goes, then the graphics objects, the window and SDL.
void tear_down(Presenter& p, SDL_Window* window) {
    zephroui::shutdown_ui();
    p.framebuffers.clear();
    p.swap_chain.reset();
    p.rendered.clear();
    p.acquired.reset();
    p.fence.reset();
    p.list.reset();
    p.queue.reset();
    p.device.reset();
    if (p.messenger != VK_NULL_HANDLE)
        vkDestroyDebugUtilsMessengerEXT(static_cast<VulkanInterface*>(p.graphics.get())->instance, p.messenger, nullptr);
    p.graphics.reset();
    SDL_DestroyWindow(window);
    SDL_Quit();
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    if (o.help) {
        std::fputs(usage_text, stdout);
        std::fputs(help_text, stdout);
        return 0;
    }
    prepare_program(o);
    if (o.clock_ms >= 0) {
        g_still_clock_ns = uint64_t(o.clock_ms) * 1000000u;
        zephroui::set_widget_clock([] { return g_still_clock_ns; });
    }
    zephroui::set_message_box_presenter([](const char*, const char*) {});
    if (!o.reference.empty())
        return run_reference(o);

    SDL_Window* window = open_window(o);
    if (!window)
        return 2;
    Presenter p;
    if (!set_up_presenter(p, window))
        return 2;
    install_input_hooks(o);
    // The three hooks in the renderer's order: init once the device exists, the frame hook on
    // the present thread, shutdown before the device goes.
    start_ui(o, p, window);
    wait_for_pointer_focus(o, window);
    zephroui::ContextId screen;
    if (!show_screen(o, screen))
        return 1;

    PresentProgress progress;
    std::thread present([&] { run_present_loop(p, o, screen, progress); });
    pump_events(o, window, progress);
    present.join(); // every frame's fence was waited for on the present thread
    tear_down(p, window);
    std::printf("ui-shot: %d frames presented, %zu validation messages\n", progress.presented.load(), g_messages.size());
    if (progress.failed)
        return 2;
    return g_messages.empty() ? 0 : 3;
}
