// vosk-show: drives the renderer's application as the host's renderer context does, over guest
// memory and registers of its own. Sets it up (on lavapipe, with the validation layer when the
// environment asks), prints the set-up result and the device lines, then feeds video-interface
// registers at 60 updates a second, optionally with a raw RDP stream per frame, and shows a
// framebuffer drawn by the CPU into guest memory, or an HLE display list per game frame (--scene,
// see hle_scene.h). Can write every presented frame to a folder and print present times, and
// drive the renderer's inspector ("Game editor") as a user does (--ui, see ui_script.h). Its
// flags: helpText below (what --help prints).
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "glisk/render_counters.h"
#include "hle_scene.h"
#include "show_console.h"
#include "ui_script.h"
#include "vosk/app/application.h"
#include "vosk/app/file_dialog.h"
#include "vosk/app/pacing.h"
#include "vosk/core/interpreter.h"
#include "vosk/core/state.h"
#include "vosk/texture_cache/texture_cache.h"
#include "vosk/tools/game_editor.h"

namespace {

// Runs the renderer's application on a thread of its own against guest memory that the tool fills
// itself, while the main thread owns the window and its events. The command line is parsed into
// one options object, which both threads read to decide what to draw, when to change something and
// what to report. For each game frame the second thread writes the picture or display list, sets
// the video registers and then asks for a screen update; callbacks from the renderer collect
// frames, times and target lines under mutexes. The threads meet through atomics (VIs done, key
// batches pushed, stop and done flags) and one condition variable. The application is created,
// ended and destroyed on its thread, and the main thread joins that thread before it prints what
// was collected and destroys the window.
struct Options {
    std::uint32_t width = 1280, height = 720;
    bool ownWindow = false;
    std::uint32_t frames = 60;
    std::uint32_t fill = 0x3366CC;
    bool noFill = false; // the CPU leaves its framebuffer as guest memory starts: all zeros
    std::uint32_t depth = 32;
    bool gamma = false;
    bool blank = false;
    // Cast straight to the renderer's filtering setting, so the numbers must follow that enum: 0
    // for nearest, 1 for linear, 2 for pixel.
    int filter = 0;
    bool rdp = false;
    bool animate = false;
    std::string outDir;
    bool printTimes = false;
    // resizeAt counts finished VIs. Since that count starts at 1, 0 serves as "no resize".
    std::uint32_t resizeAt = 0, resizeW = 0, resizeH = 0;
    // Keys to push together once `at` VIs have finished. The main thread alone reads the keys and
    // sets `sent`; the VI side reads only `at`, so the batches need no lock.
    struct KeyBatch {
        std::uint32_t at = 0;
        std::vector<SDL_Scancode> keys;
        bool sent = false;
    };
    std::vector<KeyBatch> keyBatches;
    bool presentEveryUpdate = false;
    bool developer = false;
    std::string readyFile, stopFile;
    // Cast straight to the graphics API setting: 0 is d3d12, 1 vulkan, 2 metal and 3 automatic.
    int api = 3;
    int msaa = 0;
    std::uint32_t gameRate = 0;   // 0: a screen update every VI; else every 60/N VIs
    std::uint32_t targetRate = 0; // 0: the game's rate; else a manual refresh-rate target
    bool alternate = false;       // the RDP fill alternates with its complement every game frame
    bool doubleBuffer = false;    // the CPU's image in two framebuffers the VI shows in turn
    std::uint32_t refillAt = 0;   // from this game frame on (when nonzero) the CPU fills with refill
    std::uint32_t refill = 0;
    show::SceneOptions scene;     // an HLE display list per game frame instead of the CPU's image
    int resolutionScale = -1;     // -1: the renderer's default; 0: window-integer scale; else N
    bool expandAspect = false;
    bool printTargets = false;
    bool msaaWithoutLocations = false;
    // Holds the option's number plus one, so that 0 can mean "off" while game frame 0 can still be
    // asked for. `--cpu-pixels 5` stores 6, and the test gameFrame + 1 >= 6 first holds in game
    // frame 5.
    std::uint32_t cpuPixelsAt = 0; // from this game frame on the CPU draws over the scene's image
    bool renderToRAM = false;
    std::string uiScript;
    std::string texturePack;
    bool printRenderTab = false;
    bool printProjectionLights = false;
};

// A new option needs three places kept in step: a field in Options, a branch in parse and its
// entry here.
const char helpText[] = "usage: vosk-show [OPTION...]\n"
                        "Drives the renderer's application as the host's renderer context does, over guest memory and\n"
                        "registers of its own: sets it up (prints the set-up result and the device lines), then feeds\n"
                        "video-interface registers at 60 a second and shows a CPU-drawn 320 x 240 framebuffer, optionally\n"
                        "with a raw RDP stream per frame, or an HLE display list per game frame (--scene). At the end it\n"
                        "prints the graphics layer's submissions, fence waits and descriptor writes a present over\n"
                        "the run's second half, the developer switches and the counts of presents, resizes, workloads\n"
                        "and frames shown again from the kept picture.\n"
                        "  --size WxH                  window size (default 1280x720)\n"
                        "  --own-window                let the application open its own window\n"
                        "  --frames N                  how many VIs to run (default 60)\n"
                        "  --fill RRGGBB|none          colour of the CPU-drawn framebuffer (default 3366CC); none: the\n"
                        "                              CPU draws nothing (until --refill's frame), the bytes stay zero\n"
                        "  --depth 16|32               its bits per pixel (default 32)\n"
                        "  --gamma                     set the VI's gamma bit\n"
                        "  --blank                     a blank VI (status 0)\n"
                        "  --animate                   change one corner pixel every frame, so every update is presented\n"
                        "  --double-buffer             the CPU draws its image into two framebuffers that the VI shows in\n"
                        "                              turn, a new origin every frame, so every update is presented\n"
                        "  --refill N:RRGGBB           from game frame N on, the CPU fills its image with this colour\n"
                        "  --rdp                       a raw RDP stream per frame that fills the framebuffer\n"
                        "  --filter nearest|linear|pixel\n"
                        "                              the filtering setting (default nearest)\n"
                        "  --msaa 0|2|4|8              the anti-aliasing setting (without programmable sample locations\n"
                        "                              the renderer runs without multisampling)\n"
                        "  --msaa-without-sample-locations\n"
                        "                              tests only: keep multisampling on a device without programmable\n"
                        "                              sample locations\n"
                        "  --resolution-scale N|window the resolution setting: N times the console's size, or the\n"
                        "                              smallest integer scale that fills the window's height\n"
                        "  --aspect original|expand    the aspect-ratio setting (expand widens to the window)\n"
                        "  --print-targets             print a line per produced frame: each render target drawn, as\n"
                        "                              \"ADDRESS USAGE target WxH\"\n"
                        "  --render-to-ram             also render every frame to RAM on the display-list side (the\n"
                        "                              renderer's default; off unless given)\n"
                        "  --cpu-pixels N              from game frame N on, the CPU draws a green 16 x 16 block into the\n"
                        "                              scene's image after its display list (before the screen update)\n"
                        "  --api automatic|vulkan|d3d12|metal|N\n"
                        "                              the graphics API setting (default automatic)\n"
                        "  --developer                 developer mode (the inspector on F1, the F2, F3 and F4 switches)\n"
                        "  --keys N:KEY,...            push these SDL keys (F2, F3, ...) after VI N (may be repeated); VI N\n"
                        "                              waits until they are pushed\n"
                        "  --present-every-update      after each screen update, wait until the present side has drawn it:\n"
                        "                              no update is dropped, however slow the machine (the VIs fall behind\n"
                        "                              only where presents do)\n"
                        "  --ui SCRIPT                 drive the window as a user does: the steps of SCRIPT (pointer, keys,\n"
                        "                              items of the inspector's windows by label, file dialog answers)\n"
                        "                              through the X server's XTEST extension; the inspector's dialogs\n"
                        "                              answer from it (not with --own-window)\n"
                        "  --texture-pack PATH         load this texture pack (a folder or a .vsz file) after set-up\n"
                        "  --texture-swap A:B          the scroll scene's texture swaps its halves in game frames A to B - 1\n"
                        "  --print-render-tab          print the inspector's Render tab averages as it last drew them\n"
                        "  --print-projection-lights   print the light records of the last workload's perspective\n"
                        "                              projections and the frame's preset lights\n"
                        "  --resize-at N:WxH           resize the window after VI N\n"
                        "  --out-dir DIR               write every presented frame, read back from the swap chain, as\n"
                        "                              DIR/frame_<present id>_<frame of the slot>.ppm\n"
                        "  --print-times               print the intervals between presents\n"
                        "  --ready-file PATH           written once --frames VIs have run and been presented\n"
                        "  --stop-file PATH            after --frames VIs, go on until PATH exists\n"
                        "  --game-rate N               a screen update every 60/N VIs (N divides 60)\n"
                        "  --target-rate N             a manual refresh-rate target of N (1 to 1000): interpolated frames\n"
                        "  --alternate                 the fill alternates with its complement every game frame\n"
                        "  --scene square|scroll|crowd|triangle|perspective\n"
                        "                              an F3DEX2 display list per game frame over a stand-in microcode,\n"
                        "                              drawn into two images the VI alternates: a square moving 4 pixels\n"
                        "                              a game frame, a texture whose tile scrolls 2 quarter texels a game\n"
                        "                              frame, 500 matrices with 1,000 draw calls, a still triangle, or two\n"
                        "                              still squares through a perspective projection\n"
                        "  --group-id N                the transform group of the square's model-view matrix (default 7)\n"
                        "  -h, --help                  print this text\n";

// Ends the process with status 2. Being noreturn, it lets parse go on after a failed check as if
// the value were good, with no error path of its own.
[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "vosk-show: %s\n", why);
    std::exit(2);
}

// Accepts sizes from 1x1 to 8192x8192, as in "1280x720". On failure w and h may already have been
// overwritten, which does no harm here because both callers then leave through usage.
bool parseSize(const std::string& s, std::uint32_t& w, std::uint32_t& h) {
    return std::sscanf(s.c_str(), "%ux%u", &w, &h) == 2 && w > 0 && h > 0 && w <= 8192 && h <= 8192;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the option's value by advancing the loop's own index, so the value isn't read as
        // an option in the next round. It must be called once per value: a second call would
        // swallow the following argument.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(("missing value for " + a).c_str());
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(helpText, stdout);
            std::exit(0);
        } else if (a == "--size") {
            if (!parseSize(next(), o.width, o.height))
                usage("bad --size");
        } else if (a == "--own-window") {
            o.ownWindow = true;
        } else if (a == "--frames") {
            o.frames = static_cast<std::uint32_t>(std::stoul(next()));
        } else if (a == "--fill") {
            const std::string v = next();
            o.noFill = v == "none";
            // The test for "none" comes first because stoul would throw on that word. The mask
            // keeps 24 bits, so later shifts into red, green and blue start from a clean RRGGBB
            // value.
            o.fill = o.noFill ? 0 : static_cast<std::uint32_t>(std::stoul(v, nullptr, 16)) & 0xFFFFFF;
        } else if (a == "--depth") {
            o.depth = static_cast<std::uint32_t>(std::stoul(next()));
            if (o.depth != 16 && o.depth != 32)
                usage("--depth is 16 or 32");
        } else if (a == "--gamma") {
            o.gamma = true;
        } else if (a == "--blank") {
            o.blank = true;
        } else if (a == "--filter") {
            std::string f = next();
            // -1 marks an unknown name, which the next test turns into a usage error.
            o.filter = f == "nearest" ? 0 : f == "linear" ? 1 : f == "pixel" ? 2 : -1;
            if (o.filter < 0)
                usage("--filter is nearest, linear or pixel");
        } else if (a == "--rdp") {
            o.rdp = true;
        } else if (a == "--animate") {
            o.animate = true;
        } else if (a == "--out-dir") {
            o.outDir = next();
        } else if (a == "--print-times") {
            o.printTimes = true;
        } else if (a == "--resize-at") {
            std::string v = next();
            std::size_t colon = v.find(':');
            // The size is parsed before the VI number, from the text after the colon: "30:640x480"
            // gives resizeW 640, resizeH 480 and then resizeAt 30.
            if (colon == std::string::npos || !parseSize(v.substr(colon + 1), o.resizeW, o.resizeH))
                usage("bad --resize-at");
            o.resizeAt = static_cast<std::uint32_t>(std::stoul(v.substr(0, colon)));
        } else if (a == "--keys") {
            std::string v = next();
            std::size_t colon = v.find(':');
            if (colon == std::string::npos)
                usage("bad --keys");
            // Each --keys appends a batch, so the option can be repeated and the batches may come
            // in any order: the VI side counts how many are due instead of walking them in
            // sequence.
            Options::KeyBatch& batch = o.keyBatches.emplace_back();
            batch.at = static_cast<std::uint32_t>(std::stoul(v.substr(0, colon)));
            std::string list = v.substr(colon + 1);
            // Walks the comma-separated names. For "F2,F3" the first round takes the two
            // characters before the comma and moves p to 3; the second finds no comma, takes the
            // rest and sets p to the list's size, which ends the loop.
            for (std::size_t p = 0; p < list.size();) {
                std::size_t comma = list.find(',', p);
                std::string k = list.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
                SDL_Scancode code = SDL_GetScancodeFromName(k.c_str());
                if (code == SDL_SCANCODE_UNKNOWN)
                    usage("unknown key");
                batch.keys.push_back(code);
                p = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else if (a == "--present-every-update") {
            o.presentEveryUpdate = true;
        } else if (a == "--developer") {
            o.developer = true;
        } else if (a == "--ready-file") {
            o.readyFile = next();
        } else if (a == "--stop-file") {
            o.stopFile = next();
        } else if (a == "--api") {
            std::string v = next();
            // A value that is none of the four names is read as the setting's number.
            o.api = v == "d3d12" ? 0 : v == "vulkan" ? 1 : v == "metal" ? 2 : v == "automatic" ? 3 : std::atoi(v.c_str());
        } else if (a == "--game-rate") {
            o.gameRate = static_cast<std::uint32_t>(std::atoi(next().c_str()));
            // The rate must divide 60 because the frame loop uses 60 / N as a whole number of VIs:
            // 30 gives 2 and 20 gives 3, while 45 leaves a remainder of 15 and is refused. Zero is
            // tested first, since the remainder by zero is undefined.
            if (o.gameRate == 0 || o.gameRate > 60 || 60 % o.gameRate != 0)
                usage("--game-rate divides 60");
        } else if (a == "--target-rate") {
            o.targetRate = static_cast<std::uint32_t>(std::atoi(next().c_str()));
            if (o.targetRate == 0 || o.targetRate > 1000)
                usage("--target-rate is 1 to 1000");
        } else if (a == "--alternate") {
            o.alternate = true;
        } else if (a == "--double-buffer") {
            o.doubleBuffer = true;
        } else if (a == "--refill") {
            const std::string v = next();
            const std::size_t colon = v.find(':');
            // A colon at position 0 means that the frame number is missing; it is refused here,
            // before stoul would throw on the empty text.
            if (colon == std::string::npos || colon == 0)
                usage("--refill is N:RRGGBB");
            o.refillAt = static_cast<std::uint32_t>(std::stoul(v.substr(0, colon)));
            o.refill = static_cast<std::uint32_t>(std::stoul(v.substr(colon + 1), nullptr, 16)) & 0xFFFFFF;
        } else if (a == "--scene") {
            const std::string v = next();
            o.scene.kind = v == "square"        ? show::SceneKind::Square
                           : v == "scroll"      ? show::SceneKind::Scroll
                           : v == "crowd"       ? show::SceneKind::Crowd
                           : v == "triangle"    ? show::SceneKind::Triangle
                           : v == "perspective" ? show::SceneKind::Perspective
                                                : show::SceneKind::None;
            if (o.scene.kind == show::SceneKind::None)
                usage("--scene is square, scroll, crowd, triangle or perspective");
        } else if (a == "--group-id") {
            // Base 0 lets the number's prefix choose the base, so 16 and 0x10 name the same group.
            o.scene.groupId = static_cast<std::uint32_t>(std::stoul(next(), nullptr, 0));
        } else if (a == "--msaa") {
            o.msaa = std::atoi(next().c_str());
        } else if (a == "--msaa-without-sample-locations") {
            o.msaaWithoutLocations = true;
        } else if (a == "--resolution-scale") {
            const std::string v = next();
            o.resolutionScale = v == "window" ? 0 : std::atoi(v.c_str());
            // The word "window" is stored as 0, so a typed 0 has to be told apart from it: it
            // fails the test for 1 to 8. The field's -1 stays for a run without the option, which
            // leaves the renderer's default alone.
            if (o.resolutionScale < 0 || (v != "window" && (o.resolutionScale < 1 || o.resolutionScale > 8)))
                usage("--resolution-scale is 1 to 8 or window");
        } else if (a == "--aspect") {
            const std::string v = next();
            if (v != "original" && v != "expand")
                usage("--aspect is original or expand");
            o.expandAspect = v == "expand";
        } else if (a == "--render-to-ram") {
            o.renderToRAM = true;
        } else if (a == "--print-targets") {
            o.printTargets = true;
        } else if (a == "--ui") {
            o.uiScript = next();
        } else if (a == "--texture-pack") {
            o.texturePack = next();
        } else if (a == "--texture-swap") {
            if (std::sscanf(next().c_str(), "%u:%u", &o.scene.swapFrom, &o.scene.swapTo) != 2)
                usage("bad --texture-swap");
        } else if (a == "--print-render-tab") {
            o.printRenderTab = true;
        } else if (a == "--print-projection-lights") {
            o.printProjectionLights = true;
        } else if (a == "--cpu-pixels") {
            o.cpuPixelsAt = static_cast<std::uint32_t>(std::stoul(next())) + 1;
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    // Done after the loop so that --scene and --game-rate may come in either order. Without
    // --game-rate the loop makes a game frame every VI, so the scene must state 60 and not the 30
    // that SceneOptions starts with.
    if (o.scene.kind != show::SceneKind::None) {
        o.scene.gameRate = o.gameRate != 0 ? o.gameRate : 60;
    }
    if (!o.uiScript.empty() && o.ownWindow) {
        usage("--ui drives the tool's window: not with --own-window"); // the frames would wait for it forever
    }
    return o;
}

using show::Console;
// The counter lives outside main because the callback is a plain function and has no other way to
// reach it. It is atomic so that the callback can run on a thread other than the one that prints
// the total.
std::atomic<std::uint32_t> interruptChecks{0};
void countInterrupts() { interruptChecks.fetch_add(1); }

constexpr std::uint32_t FramebufferAddress = 0x100000;
constexpr std::uint32_t SecondFramebufferAddress = 0x180000; // the scenes' second image
constexpr std::uint32_t ImageWidth = 320, ImageHeight = 240;

// The caller must keep all four bytes inside `ram`, as the address isn't checked. The copy by
// memcpy sets no alignment demand on the host.
void putWord(std::vector<std::uint8_t>& ram, std::uint32_t address, std::uint32_t value) {
    std::memcpy(ram.data() + address, &value, 4); // guest words in host order
}

// The CPU-drawn framebuffer: one colour, 16 or 32 bits per pixel, in console byte order.
void drawFramebuffer(Console& c, const Options& o, std::uint32_t rgb, std::uint32_t frame, std::uint32_t address) {
    // The narrowing to 8 bits does the masking: 0x3366CC gives r 0x33, g 0x66 and b 0xCC.
    const std::uint8_t r = rgb >> 16, g = rgb >> 8, b = rgb;
    if (o.depth == 32) {
        for (std::uint32_t i = 0; i < ImageWidth * ImageHeight; i++) {
            // Red is in the top byte and full alpha in the lowest, so 0x3366CC becomes the word
            // 0x3366CCFF.
            putWord(c.rdram, address + i * 4, (std::uint32_t(r) << 24) | (g << 16) | (b << 8) | 0xFF);
        }
    } else {
        // Five bits a channel and a set alpha bit: 0x3366CC keeps 6, 12 and 25 of its channels,
        // which pack to 0x3000 | 0x300 | 0x32 | 1 = 0x3333.
        const std::uint16_t p = ((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | 1;
        // Guest memory is written a word at a time, so each step covers two pixels. As both halves
        // hold the same colour, their order within the word doesn't matter.
        for (std::uint32_t i = 0; i < ImageWidth * ImageHeight; i += 2) {
            putWord(c.rdram, address + i * 2, (std::uint32_t(p) << 16) | p);
        }
    }
    if (o.animate) {
        // One pixel in the corner changes every frame, so every update is presented.
        putWord(c.rdram, address, 0x01010100u * (frame & 0xFF) | 0xFF);
    }
}

// The CPU's drawing over a scene's image: a green 16 x 16 block at (16, 16), 32 bits a pixel.
void drawCPUBlock(Console& c, std::uint32_t image) {
    for (std::uint32_t y = 16; y < 32; y++) {
        for (std::uint32_t x = 16; x < 32; x++) {
            // The word is RGBA with no red, full green, no blue and full alpha. The offset takes
            // four bytes a pixel, so the image must be a 32-bit one, as the scenes' images are.
            putWord(c.rdram, image + (y * ImageWidth + x) * 4, 0x00FF00FFu);
        }
    }
}

// Used for the images the CPU draws. The frame loop calls sceneVI directly for scenes, so the
// depth, gamma and blank choices made here aren't applied again for a scene's frames.
void setVI(Console& c, const Options& o, std::uint32_t address = FramebufferAddress) {
    show::sceneVI(c.vi, address);
    // sceneVI has to run first, since this line and the next replace two of the registers it sets
    // up for a 32-bit image. The low bits give the pixel size (3 for 32 bits, 2 for 16) and 8 is
    // the gamma bit, so 16 bits with gamma gives 10. Status 0 blanks the picture.
    c.vi[0] = o.blank ? 0 : ((o.depth == 32 ? 3 : 2) | (o.gamma ? 8 : 0));
    // A line is 320 pixels times the bytes of a pixel: for the image at 0x100000 the origin is
    // 0x100500 at 32 bits and 0x100280 at 16.
    c.vi[1] = address + ImageWidth * (o.depth / 8); // the origin names the second line
}

// A raw RDP stream at 0x300000: colour image, fill colour, one fill rectangle, full sync.
std::uint32_t writeRdpStream(Console& c, std::uint32_t rgb) {
    std::uint32_t a = 0x300000;
    auto cmd = [&](std::uint32_t hi, std::uint32_t lo) {
        putWord(c.rdram, a, hi);
        putWord(c.rdram, a + 4, lo);
        a += 8;
    };
    cmd(0xFF000000u | (3u << 19) | (ImageWidth - 1), FramebufferAddress);      // set colour image, 32-bit
    // Coordinates are in quarter pixels in 12-bit fields, so x is shifted by 12 + 2 and y by 2.
    // The lower right corner, 320 and 240, gives 0x005003C0. It is in the second word here,
    // whereas the fill rectangle has it in the first.
    cmd(0xED000000u, (ImageWidth << 14) | (ImageHeight << 2));                 // scissor
    cmd(0xEF300000u, 0);                                                       // other mode: fill
    cmd(0xF7000000u, (rgb << 8) | 0xFF);                                       // fill colour
    // In fill mode the lower right corner is itself filled, hence 319 and 239 where the scissor
    // has 320 and 240. The first word comes to 0xF64FC3BC; the upper left corner is the zero
    // second word.
    cmd(0xF6000000u | ((ImageWidth - 1) << 14) | ((ImageHeight - 1) << 2), 0); // fill rectangle
    cmd(0xE9000000u, 0);                                                       // full sync
    return a;
}

// The frame's RGB bytes in one write: tests write every presented frame of a run.
void writePPM(const std::string& path, const Vosk::PresentedFrame& f) {
    const std::size_t pixels = std::size_t(f.width) * f.height;
    std::vector<char> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; i++) {
        // Source pixels are 4 bytes apart and targets 3, with no gap between rows on either side.
        std::memcpy(&rgb[i * 3], &f.rgba[i * 4], 3);
    }
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << f.width << " " << f.height << "\n255\n";
    out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
}

// The light records the workload side appended to the perspective projections of `w`, and the
// frame's preset lights they came from.
void printProjectionLights(const Vosk::Workload& w) {
    std::printf("frame lights: %zu\n", w.presetLights.size());
    for (std::uint32_t p = 0; p < w.fbPairCount; p++) {
        const Vosk::FramebufferPair& pair = w.fbPairs[p];
        for (std::uint32_t k = 0; k < pair.projectionCount; k++) {
            const Vosk::Projection& projection = pair.projections[k];
            if (projection.type != Vosk::ProjectionPerspective) {
                continue;
            }
            std::printf("projection lights: pair %u projection %u: %u\n", p, k, projection.lightCount);
            // Bounded by both the count and the container's size, so a count larger than the
            // container can't read past its end. The line above still prints the count as
            // recorded.
            for (std::uint32_t i = 0; i < projection.lightCount && i < projection.lights.size(); i++) {
                const Vosk::PresetLight& l = projection.lights[i];
                std::printf("light: position %.3f %.3f %.3f radius %.3f diffuse %.3f %.3f %.3f\n", l.position.x, l.position.y,
                            l.position.z, l.attenuationRadius, l.diffuseColor.x, l.diffuseColor.y, l.diffuseColor.z);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Comes before SDL starts, so --help and usage errors leave with nothing to tear down. Later
    // exits return 1 when SDL or the window fails, 2 for a UI script that doesn't load and 3 when
    // the renderer's set-up fails.
    Options o = parse(argc, argv);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "vosk-show: SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    // Stays null with --own-window. The core then gets a null window, and the main loop skips the
    // resize and the UI start, which need a window of the tool's own.
    SDL_Window* window = nullptr;
    if (!o.ownWindow) {
        window = SDL_CreateWindow("vosk-show", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, int(o.width), int(o.height),
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
        if (window == nullptr) {
            std::fprintf(stderr, "vosk-show: no window: %s\n", SDL_GetError());
            return 1;
        }
        SDL_SetWindowPosition(window, 0, 0);
    }
    auto console = std::make_unique<Console>();
    Console& c = *console;
    const bool scene = o.scene.kind != show::SceneKind::None;
    if (scene) {
        show::teachStandInMicrocode(c.rdram);
    }
    Vosk::ApplicationCore core = c.core(window);
    // Set before the thread starts, because the application is constructed from this core.
    core.checkInterrupts = &countInterrupts;

    std::atomic<bool> done{false};
    // The number of VIs finished, so it holds k while VI k (counted from 0) is in progress. Both
    // the resize and the key batches compare against this meaning.
    std::atomic<std::uint32_t> viCount{0};
    struct Counts {
        std::uint64_t submissions = 0, fenceWaits = 0, descriptorWrites = 0, presents = 0;
    };
    // Counter values taken in the middle of the run and subtracted at its end, so that the costs
    // of set-up and warm-up stay out of the averages. The renderer's thread both writes and reads
    // it, so it needs no lock.
    Counts halfway;
    std::atomic<bool> setupOk{false};
    std::atomic<bool> stopRequested{false};
    // Key batches the main thread has pushed: the VI after a batch's waits for it, so that the
    // keys reach the frames they name however late a loaded machine wakes the main thread.
    std::atomic<std::uint32_t> keyBatchesPushed{0};
    // The main thread pumps the window's events once a VI, or sooner when the VI side wakes it
    // (keys due, a resize due, the end).
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool wakeRequested = false;
    auto wakeMain = [&] {
        {
            std::lock_guard<std::mutex> lock(wakeMutex);
            // The flag is set under the mutex that the waiting side holds when it tests it. A wake
            // that comes before the main thread starts to wait is therefore kept and not lost.
            wakeRequested = true;
        }
        wakeCondition.notify_one();
    };
    // Guards presentTimes, which the frame capture callback appends to and the main thread prints
    // at the end.
    std::mutex timesMutex;
    std::vector<std::uint64_t> presentTimes;
    std::mutex targetsMutex;
    std::vector<std::string> targetLines;
    std::atomic<std::uint64_t> framesWritten{0};
    // A plain int is enough: the thread writes it before it finishes, and main reads it after the
    // join.
    int exitCode = 0;
    Vosk::Application* live = nullptr;
    std::mutex liveMutex;
    // The inspector's windows, built at each full sync in developer mode (as the program's are).
    Vosk::GameEditor editor;
    show::UiScript ui;
    if (!o.uiScript.empty()) {
        if (!ui.load(o.uiScript)) {
            // Returning is possible here because the thread hasn't been started. A return from
            // main with the thread still unjoined would terminate the process.
            return 2;
        }
        // Each dialog closes at once with the script's next answer.
        Vosk::FileDialog::Runner runner;
        // Start reports success without opening anything, and take supplies the answer from the
        // script, so a scripted run doesn't stop at a real file dialog.
        runner.start = [](Vosk::FileDialog::Kind, const std::vector<Vosk::FileFilter>&) { return true; };
        runner.take = []() -> std::optional<std::string> { return show::UiScript::nextDialogAnswer(); };
        Vosk::FileDialog::setRunner(runner);
    }

    // The Gfx Thread: set-up, then one screen update every 1/60 s.
    std::thread gfx([&] {
        Vosk::ApplicationConfiguration appConfig;
        appConfig.useConfigurationFile = false;
        auto app = std::make_unique<Vosk::Application>(core, appConfig);
        // The settings from here down to setup are put in place before setup runs, so the renderer
        // is built with them.
        editor.install(*app);
        app->userConfig.graphicsAPI = static_cast<Vosk::UserConfiguration::GraphicsAPI>(o.api);
        app->userConfig.filtering = static_cast<Vosk::UserConfiguration::Filtering>(o.filter);
        app->userConfig.developerMode = o.developer;
        // Any number other than 2, 4 or 8 selects no anti-aliasing.
        app->userConfig.antialiasing = o.msaa == 8   ? Vosk::UserConfiguration::Antialiasing::MSAA8X
                                       : o.msaa == 4 ? Vosk::UserConfiguration::Antialiasing::MSAA4X
                                       : o.msaa == 2 ? Vosk::UserConfiguration::Antialiasing::MSAA2X
                                                     : Vosk::UserConfiguration::Antialiasing::None;
        app->emulatorConfig.framebufferRenderToRAM = o.renderToRAM;
        app->multisamplingWithoutSampleLocations = o.msaaWithoutLocations;
        // Three cases: 0 follows the window's height, a positive number is a fixed multiplier, and
        // -1 matches neither branch and leaves the setting untouched.
        if (o.resolutionScale == 0) {
            app->userConfig.resolution = Vosk::UserConfiguration::Resolution::WindowIntegerScale;
        } else if (o.resolutionScale > 0) {
            app->userConfig.resolution = Vosk::UserConfiguration::Resolution::Manual;
            app->userConfig.resolutionMultiplier = o.resolutionScale;
        }
        if (o.expandAspect) {
            app->userConfig.aspectRatio = Vosk::UserConfiguration::AspectRatio::Expand;
        }
        if (o.printTargets) {
            app->producedFrameObserver = [&](const Vosk::ProducedFrame& f) {
                // The line is built in a local string and the lock is taken only to append it, so
                // the text formatting isn't done while the lock is held.
                std::string line = "frame " + std::to_string(f.workloadId) + "." + std::to_string(f.frameIndex) + ":";
                for (const Vosk::DrawnTarget& t : f.targets) {
                    char text[96];
                    std::snprintf(text, sizeof text, " %08X %s target %ux%u%s", t.address,
                                  t.usage == Vosk::RenderTargetUsageDepth ? "depth" : "color", t.width, t.height,
                                  t.outputTarget ? " (output)" : "");
                    line += text;
                }
                std::lock_guard<std::mutex> lock(targetsMutex);
                targetLines.push_back(line);
            };
        }
        if (o.targetRate != 0) {
            app->userConfig.refreshRate = Vosk::UserConfiguration::RefreshRate::Manual;
            app->userConfig.refreshRateTarget = static_cast<std::int32_t>(o.targetRate);
        }
        // Installed only if the frames or their times are wanted. One callback serves both
        // options, so --print-times alone records times and writes no files.
        if (!o.outDir.empty() || o.printTimes) {
            app->frameCapture = [&](const Vosk::PresentedFrame& f) {
                if (!o.outDir.empty()) {
                    char name[64];
                    // The name brings its own slash, as it is appended directly to the folder.
                    // Zero padding keeps the files in present order when sorted by name: present
                    // 42, frame 0 becomes /frame_00042_0.ppm.
                    std::snprintf(name, sizeof name, "/frame_%05llu_%u.ppm", static_cast<unsigned long long>(f.presentId),
                                  f.frameIndex);
                    writePPM(o.outDir + name, f);
                    framesWritten.fetch_add(1);
                }
                std::lock_guard<std::mutex> lock(timesMutex);
                presentTimes.push_back(f.presentTime);
            };
        }
        const Vosk::SetupResult result = app->setup(0);
        std::printf("setup: %s\n", Vosk::setupResultName(result));
        // Read back after setup, since the renderer can run without the multisampling that was
        // asked for; this line and the next show what is in effect.
        std::printf("antialiasing: %d\n", static_cast<int>(app->userConfig.antialiasing));
        std::printf("samples: %u\n", app->multisampling.sampleCount);
        std::fflush(stdout);
        if (result != Vosk::SetupResult::Success) {
            app.reset(); // destroyed without end, as the host does
            // Set before `done`, which releases the main loop to join and return this status. The
            // wake spares the main thread the rest of its sleep.
            exitCode = 3;
            done = true;
            wakeMain();
            return;
        }
        // Lets the main thread start a UI script, which has to find a renderer that is running.
        setupOk = true;
        app->setFullScreen(false);
        if (!o.texturePack.empty()) {
            app->textureCache->loadReplacementDirectory(
                Vosk::ReplacementSource{std::filesystem::path(o.texturePack), std::string()});
        }
        {
            std::lock_guard<std::mutex> lock(liveMutex);
            live = app.get();
        }
        // Gives the registers a valid picture before the first screen update. Without
        // --double-buffer or a scene this is the one call, as the image then stays at the same
        // address.
        setVI(c, o);
        // Whole because parse accepts only divisors of 60: a rate of 20 gives an update every 3
        // VIs. With no rate given, each VI is an update.
        const std::uint32_t viPerUpdate = o.gameRate != 0 ? 60 / o.gameRate : 1;
        const auto start = std::chrono::steady_clock::now();
        // A UI script keeps the frames coming until its last step.
        const bool waitForUi = !o.uiScript.empty();
        // Runs for --frames VIs at least, then on while a stop file is awaited or a UI script has
        // steps left. A stop file found once the --frames VIs are over ends the run even if the
        // script is unfinished, through the break further down.
        for (std::uint32_t frame = 0;
             frame < o.frames || (!o.stopFile.empty() && !stopRequested.load()) || (waitForUi && !ui.finished()); frame++) {
            // Counts the batches whose VI has been reached. viCount equals `frame` at this point,
            // so the main thread, which compares viCount with the same numbers, finds the same
            // batches due.
            const auto due = static_cast<std::uint32_t>(std::count_if(o.keyBatches.begin(), o.keyBatches.end(),
                                                                      [&](const Options::KeyBatch& b) { return b.at <= frame; }));
            if (keyBatchesPushed.load() < due) {
                wakeMain();
            }
            // Blocks this VI until the main thread has pushed what is due. The wait returns once
            // the count differs from `pushed`, and at once if it already does, so a push between
            // the load and the wait isn't missed. The loop is needed because one wait may cover
            // only the first of several batches.
            for (std::uint32_t pushed = keyBatchesPushed.load(); pushed < due; pushed = keyBatchesPushed.load()) {
                keyBatchesPushed.wait(pushed);
            }
            // The game's own frame number: with 2 VIs an update, VIs 0 and 1 belong to game frame
            // 0 and VIs 2 and 3 to game frame 1.
            const std::uint32_t gameFrame = frame / viPerUpdate;
            // The complement is cut back to 24 bits, as the inversion also sets the top byte:
            // 0x3366CC alternates with 0xCC9933. A refill colour, once due, replaces both.
            std::uint32_t fill = o.alternate && (gameFrame & 1) != 0 ? (~o.fill & 0xFFFFFF) : o.fill;
            const bool refilled = o.refillAt != 0 && gameFrame >= o.refillAt;
            if (refilled) {
                fill = o.refill;
            }
            // With --fill none the CPU leaves the image alone until the refill's frame is reached.
            const bool drawn = !o.noFill || refilled;
            // Only the first VI of a game frame draws and updates the screen. The others pass
            // through for the pacing, the counters and the keys.
            if (frame % viPerUpdate == 0) {
                if (scene) {
                    // The game's graphics task (its microcode, then its display list) draws into
                    // one of two images, which the VI then shows: a new origin every game frame.
                    const std::uint32_t image = (gameFrame & 1) != 0 ? SecondFramebufferAddress : FramebufferAddress;
                    // The order from here on matters: the list is written, its microcode is
                    // selected, the list is processed, the CPU's block goes on top, and only then
                    // do the registers point at the finished image.
                    const std::uint32_t list = show::writeSceneFrame(c.rdram, o.scene, gameFrame, image);
                    app->interpreter->selectMicrocodeCommands(*app->state, show::SceneMicrocodeText, show::SceneMicrocodeData,
                                                              true);
                    app->processDisplayLists(c.rdram.data(), list, 0, true);
                    // Comes after the display list so that the block lies over the scene's
                    // picture.
                    if (o.cpuPixelsAt != 0 && gameFrame + 1 >= o.cpuPixelsAt) {
                        drawCPUBlock(c, image);
                    }
                    show::sceneVI(c.vi, image);
                } else if (o.doubleBuffer) {
                    // The image written is the one the registers name right after it, so the
                    // picture shown in the previous game frame isn't touched while the new one is
                    // drawn.
                    const std::uint32_t image = (gameFrame & 1) != 0 ? SecondFramebufferAddress : FramebufferAddress;
                    if (drawn) {
                        drawFramebuffer(c, o, fill, gameFrame, image);
                    }
                    setVI(c, o, image);
                } else if (drawn) {
                    drawFramebuffer(c, o, fill, gameFrame, FramebufferAddress);
                }
                // Scenes are left out because their display lists state the rate themselves.
                if (o.gameRate != 0 && !scene) {
                    // The game's rate, as its extended commands state it for every frame.
                    app->state->setGameRate(static_cast<std::uint16_t>(o.gameRate));
                }
                if (o.rdp) {
                    // Comes after the CPU's drawing, so the stream's fill covers it. The final
                    // false tells this raw stream, given by start and end, from a scene's display
                    // list, which passes true and no end.
                    const std::uint32_t end = writeRdpStream(c, fill);
                    app->processDisplayLists(c.rdram.data(), 0x300000, end, false);
                }
                // Must follow the drawing and the registers, as this is the point where the
                // renderer is told to show what they describe.
                app->updateScreen();
                if (o.presentEveryUpdate) {
                    app->presentRing->waitUntilDrained();
                }
            }
            // Stored before the resize wake below, so that the woken main thread sees a count that
            // has reached its target.
            viCount.store(frame + 1);
            if (o.resizeAt != 0 && frame + 1 == o.resizeAt) {
                wakeMain();
            }
            // For 60 frames the snapshot is taken after VI 30. With 0 or 1 frames half is 0, which
            // is not reached, so the counters stay zero and the averages cover the whole run.
            if (frame + 1 == o.frames / 2) {
                halfway = {glisk::renderCounters().submissions.load(), glisk::renderCounters().fenceWaits.load(),
                           glisk::renderCounters().descriptorWrites.load(), app->presenter->presentCount.load()};
            }
            if (frame + 1 == o.frames && !o.readyFile.empty()) {
                // The file tells a waiting script that the run's frames are out, so the present
                // side has to be idle before it is written.
                app->presentRing->waitForIdle();
                std::ofstream(o.readyFile) << "ready\n";
            }
            // This thread looks for the file itself, but only once --frames VIs have run, so a
            // file that exists too early doesn't shorten the run.
            if (!o.stopFile.empty() && frame + 1 >= o.frames && std::filesystem::exists(o.stopFile)) {
                break;
            }
            // The deadline is counted from the start and not from the last wake-up, so a late VI
            // doesn't push back the ones after it: VI 59 is due 1,000,020 microseconds after the
            // start however long the earlier ones took.
            Vosk::preciseSleepUntil(
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               (start + std::chrono::microseconds(16667) * (frame + 1)).time_since_epoch())
                                               .count()));
        }
        app->presentRing->waitForIdle();
        // Queued workloads may still be on their way through the workload thread, and the last
        // of them on their way to the screen: the counters below are read once both are done.
        app->workloadRing->waitForWorkloadId(app->state->screen.submittedWorkloadId);
        app->presentRing->waitUntilDrained();
        if (o.printRenderTab) {
            // Read here, after the waits above and before the application ends, so the lines are
            // those of the last time the tab was drawn.
            for (const std::string& line : editor.renderTabLines) {
                std::printf("render tab: %s", line.c_str());
            }
        }
        if (o.printProjectionLights) {
            printProjectionLights(app->workloadRing->slot(app->workloadRing->lastWrittenIndex()));
        }
        std::printf("f2: %u\nf3: %u\nf4: %u\n", unsigned(app->workloadRing->f2Switch.load()),
                    unsigned(app->presentRing->skipFramebufferLookupFlag.load()), unsigned(app->textureCacheDebugSwitch.load()));
        {
            // The graphics layer's calls a present over the second half of the run (the whole
            // process: the display-list, workload and present sides).
            const Counts end{glisk::renderCounters().submissions.load(), glisk::renderCounters().fenceWaits.load(),
                             glisk::renderCounters().descriptorWrites.load(), app->presenter->presentCount.load()};
            const double presents = double(end.presents - halfway.presents);
            // Guards the divisions when nothing was presented after the snapshot. With 30 presents
            // and 90 submissions since then, the line reports 3.0 submissions a present.
            if (presents > 0) {
                std::printf("a present over the second half: %.1f submissions, %.1f fence waits, %.1f descriptor writes\n",
                            double(end.submissions - halfway.submissions) / presents,
                            double(end.fenceWaits - halfway.fenceWaits) / presents,
                            double(end.descriptorWrites - halfway.descriptorWrites) / presents);
            }
        }
        std::printf("presented: %llu\nresizes: %llu\nworkloads: %llu\nframes from targets: %llu\nframes kept: %llu\n"
                    "frames shown again: %llu\n",
                    static_cast<unsigned long long>(app->presentRing->slotsPresented.load()),
                    static_cast<unsigned long long>(app->presenter->swapChainResizes.load()),
                    static_cast<unsigned long long>(app->workloadProcessing->workloadsProcessed.load()),
                    static_cast<unsigned long long>(app->presenter->framesFromTargets.load()),
                    static_cast<unsigned long long>(app->presenter->framesKept()),
                    static_cast<unsigned long long>(app->presenter->framesReused()));
        {
            std::lock_guard<std::mutex> lock(liveMutex);
            live = nullptr;
        }
        // The order counts: the counters are printed while the application exists, end shuts it
        // down, the reset destroys it on the thread that made it, and only then does `done` let
        // the main loop finish.
        app->end();
        app.reset();
        done = true;
        wakeMain();
    });

    // The main thread pumps SDL events, resizes the window and pushes keys.
    bool resized = false;
    bool uiStarted = false;
    // Keeps the window's events flowing until the application is gone, its shutdown included.
    while (!done.load()) {
        // Runs once, after set-up, because the script works on the inspector's items and on the VI
        // count, and the wait for `setupOk` puts its first step behind the renderer's start.
        if (!o.uiScript.empty() && !uiStarted && setupOk.load() && window != nullptr) {
            // The window takes the keyboard (no window manager gives it the focus).
            SDL_RaiseWindow(window);
            SDL_SetWindowInputFocus(window);
            int x = 0, y = 0;
            SDL_GetWindowPosition(window, &x, &y);
            ui.start(editor.itemRects, viCount, x, y);
            uiStarted = true;
        }
        // Sleeps a VI at most, or until the VI side wakes it, then takes the window's events: SDL's
        // own wait for them woke the thread at every X event, on a connection that the driver's
        // presents use too, and cost the crowd scene about a millisecond of CPU a presented frame
        // (the program pumps once a screen update). The event filter sees each event as the pump
        // queues it.
        {
            std::unique_lock<std::mutex> lock(wakeMutex);
            // The predicate makes a wake requested during the previous round return at once and
            // filters out spurious wake-ups. On a time-out the round goes on in the same way, so
            // the conditions below are looked at about once a VI even with no wake.
            wakeCondition.wait_for(lock, std::chrono::microseconds(16667), [&] { return wakeRequested; });
            wakeRequested = false;
        }
        SDL_PumpEvents();
        // The empty body is deliberate: taking the events out keeps SDL's queue from filling up,
        // and the tool has no use for them itself.
        for (SDL_Event e; SDL_PollEvent(&e);) {
        }
        const std::uint32_t n = viCount.load();
        // Tests for at least the wanted VI, since this loop can miss single VI numbers; `resized`
        // keeps it to one resize.
        if (window != nullptr && o.resizeAt != 0 && !resized && n >= o.resizeAt) {
            SDL_SetWindowSize(window, int(o.resizeW), int(o.resizeH));
            resized = true;
        }
        for (Options::KeyBatch& batch : o.keyBatches) {
            if (batch.sent || n < batch.at) {
                continue;
            }
            for (SDL_Scancode k : batch.keys) {
                // Starts zeroed, so fields that aren't set below, such as the modifiers and the
                // window id, are 0. Only a key press is sent, with no release after it.
                SDL_Event key{};
                key.type = SDL_KEYDOWN;
                key.key.keysym.scancode = k;
                key.key.keysym.sym = SDL_GetKeyFromScancode(k);
                key.key.state = SDL_PRESSED;
                SDL_PushEvent(&key);
            }
            batch.sent = true;
            // Counted after the batch's last key is pushed, because this is what releases the
            // waiting VI: an earlier increment would let that VI run with part of its keys
            // missing. It adds one for a batch, however many keys that batch has, to match the VI
            // side's count.
            keyBatchesPushed.fetch_add(1);
            keyBatchesPushed.notify_all();
        }
        // Ends the frame loop's wait for the file. The --frames VIs still run in full, as that
        // part of the loop's condition doesn't look at the flag.
        if (!o.stopFile.empty() && std::filesystem::exists(o.stopFile)) {
            stopRequested = true;
        }
    }
    // The script is stopped after the join, because the frame loop asks it whether it has finished
    // until the very end. From here on the callbacks' results are complete.
    gfx.join();
    ui.stop();
    // An event pushed after end reaches nothing of the renderer.
    SDL_Event late{};
    late.type = SDL_KEYDOWN;
    late.key.keysym.scancode = SDL_SCANCODE_F3;
    SDL_PushEvent(&late);
    if (o.printTimes) {
        std::lock_guard<std::mutex> lock(timesMutex);
        // Starts at 1 because an interval needs two presents: n times give n - 1 lines, and none
        // or one give no output. The times are in nanoseconds, so a difference of 16,667,000
        // prints as 16.667 ms.
        for (std::size_t i = 1; i < presentTimes.size(); i++) {
            std::printf("present interval: %.3f ms\n", double(presentTimes[i] - presentTimes[i - 1]) / 1e6);
        }
    }
    if (o.printTargets) {
        std::lock_guard<std::mutex> lock(targetsMutex);
        for (const std::string& line : targetLines) {
            std::printf("%s\n", line.c_str());
        }
    }
    if (!o.outDir.empty()) {
        std::printf("frames written: %llu\n", static_cast<unsigned long long>(framesWritten.load()));
    }
    std::printf("interrupt checks: %u\n", interruptChecks.load());
    // Comes after the join, so the renderer that presented into the window is already destroyed.
    if (window != nullptr) {
        SDL_DestroyWindow(window);
    }
    SDL_Quit();
    return exitCode;
}
