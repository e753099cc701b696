// vosk-show's scripted user (--ui): real pointer and keyboard input at the tool's window through
// the X server's XTEST extension (libX11 and libXtst loaded at run time), so that the renderer's
// inspector sees held buttons and keys as a user's. Steps are timed by the video interrupts the
// tool has run; items of the inspector's windows are found by label where the "Game editor" drew
// them in its last frame; keys do not repeat while the steps run (the X server's key repeat is off,
// restored at the end). One step a line (a line that starts with '#' is a comment):
//   at N                  wait until VI N has run
//   wait N                wait N more VIs
//   key NAME              press and release a key (an X keysym name: F1, Return, Control_L, 1)
//   keydown NAME / keyup NAME
//   type TEXT             the keys of TEXT's characters (digits, letters, '-', '.')
//   move X Y              the pointer to window pixel (X, Y)
//   press B / release B   mouse button B (1 left, 2 middle, 3 right; one the pointer lacks fails)
//   drag B X0 Y0 X1 Y1 N  press B at (X0, Y0), move to (X1, Y1) in N steps, release
//   click LABEL           left click the centre of the item LABEL (waits up to 10 s for it)
//   rclick X Y            right click at window pixel (X, Y)
//   expect LABEL          prints "ui: shown: LABEL", or "ui: missing: LABEL" after 10 s
//   answer PATH           the next file dialog chooses PATH ("-": cancelled)
// Every step done prints "ui: [vi N] " and the step on standard output (N: the VIs run by then).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "vosk/tools/item_rects.h"

namespace show {

class UiScript {
public:
    // Reads the script; false (with a message on standard error) when it cannot be read or a
    // line is not a step with the arguments it takes (numbers where the step takes numbers).
    bool load(const std::string& path);
    // Starts the steps on a thread of their own. `origin` is the window's position on the screen.
    bool start(const Vosk::ItemRects& items, const std::atomic<std::uint32_t>& viCount, int originX, int originY);
    // Waits for the steps to end (or stops them when the tool ends first).
    void stop();
    bool finished() const { return done.load(); }

    // The dialog layer's answers (FileDialog's runner): the next queued answer, or a cancel.
    static std::string nextDialogAnswer();

private:
    void run();

    std::vector<std::string> lines;
    const Vosk::ItemRects* items = nullptr;
    const std::atomic<std::uint32_t>* vis = nullptr;
    int originX = 0, originY = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> done{false};
    std::thread thread;
};

} // namespace show
