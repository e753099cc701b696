// vosk-show's scripted user (see ui_script.h).
#include "ui_script.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace show {

namespace {

// The few Xlib and XTEST calls the steps make, loaded at run time so that the tool builds
// without the X development files.
struct XInput {
    using Display = void;
    // Xlib's XKeyboardState.
    struct KeyboardState {
        // XGetKeyboardControl fills this struct through a raw pointer, so the order and types of
        // the fields must stay those of Xlib; only globalAutoRepeat is read here.
        int keyClickPercent, bellPercent;
        unsigned int bellPitch, bellDuration;
        unsigned long ledMask;
        int globalAutoRepeat;
        char autoRepeats[32];
    };
    // Each signature is written by hand and must match the C function that open() looks up, since
    // the casts there stop the compiler from checking it.
    Display* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
    int (*sync)(Display*, int) = nullptr;
    unsigned long (*stringToKeysym)(const char*) = nullptr;
    unsigned char (*keysymToKeycode)(Display*, unsigned long) = nullptr;
    int (*fakeMotion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton)(Display*, unsigned int, int, unsigned long) = nullptr;
    int (*fakeKey)(Display*, unsigned int, int, unsigned long) = nullptr;
    int (*getKeyboardControl)(Display*, KeyboardState*) = nullptr;
    int (*autoRepeatOff)(Display*) = nullptr;
    int (*autoRepeatOn)(Display*) = nullptr;
    int (*getPointerMapping)(Display*, unsigned char*, int) = nullptr;
    // Stays null until open() has connected, and the destructor takes null to mean that there is
    // nothing to restore or close.
    Display* display = nullptr;
    bool autoRepeatWasOn = false;
    int buttons = 0; // the pointer's: a fake event for another one is an X error, which ends the tool

    bool open() {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr || xtst == nullptr) {
            return false;
        }
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype(closeDisplay)>(dlsym(x11, "XCloseDisplay"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(x11, "XSync"));
        stringToKeysym = reinterpret_cast<decltype(stringToKeysym)>(dlsym(x11, "XStringToKeysym"));
        keysymToKeycode = reinterpret_cast<decltype(keysymToKeycode)>(dlsym(x11, "XKeysymToKeycode"));
        fakeMotion = reinterpret_cast<decltype(fakeMotion)>(dlsym(xtst, "XTestFakeMotionEvent"));
        fakeButton = reinterpret_cast<decltype(fakeButton)>(dlsym(xtst, "XTestFakeButtonEvent"));
        fakeKey = reinterpret_cast<decltype(fakeKey)>(dlsym(xtst, "XTestFakeKeyEvent"));
        getKeyboardControl = reinterpret_cast<decltype(getKeyboardControl)>(dlsym(x11, "XGetKeyboardControl"));
        autoRepeatOff = reinterpret_cast<decltype(autoRepeatOff)>(dlsym(x11, "XAutoRepeatOff"));
        autoRepeatOn = reinterpret_cast<decltype(autoRepeatOn)>(dlsym(x11, "XAutoRepeatOn"));
        getPointerMapping = reinterpret_cast<decltype(getPointerMapping)>(dlsym(x11, "XGetPointerMapping"));
        // All or nothing: past this test the other methods call through the pointers without
        // checking them.
        if (!openDisplay || !closeDisplay || !sync || !stringToKeysym || !keysymToKeycode || !fakeMotion || !fakeButton ||
            !fakeKey || !getKeyboardControl || !autoRepeatOff || !autoRepeatOn || !getPointerMapping) {
            return false;
        }
        // A null name makes Xlib use the DISPLAY environment variable.
        display = openDisplay(nullptr);
        if (display == nullptr) {
            return false;
        }
        unsigned char map[256];
        // The return value is the number of buttons the pointer has; the mapping written to map is
        // not used.
        buttons = getPointerMapping(display, map, 256);
        // A key is held for a few VIs, which can outlast the server's repeat delay when a frame
        // takes long (the inspector's first one): a repeated F1 would close the inspector again.
        // The steps' keys do not repeat; the server's setting is restored at the end.
        KeyboardState state{};
        getKeyboardControl(display, &state);
        autoRepeatWasOn = state.globalAutoRepeat != 0;
        // Repeat is switched off only if it was on, so that the destructor does not turn it on for
        // a server that had it off.
        if (autoRepeatWasOn) {
            autoRepeatOff(display);
            sync(display, 0);
        }
        return true;
    }
    // Runs when run() returns and its local XInput goes away. Key repeat is a setting of the
    // server that outlives this connection, so it has to be put back before the display is closed.
    ~XInput() {
        if (display != nullptr) {
            if (autoRepeatWasOn) {
                autoRepeatOn(display);
                sync(display, 0);
            }
            closeDisplay(display);
        }
    }
    void motion(int x, int y) {
        // Screen -1 means the one the pointer is on, and the last 0 asks for no delay. Xlib
        // buffers requests, so the XSync after each event sends it at once; its 0 keeps events
        // already queued.
        fakeMotion(display, -1, x, y, 0);
        sync(display, 0);
    }
    // False for a button the pointer does not have.
    bool button(unsigned int b, bool down) {
        // X numbers buttons from 1, so with 3 buttons the accepted values are 1, 2 and 3.
        if (b == 0 || b > static_cast<unsigned int>(buttons)) {
            return false;
        }
        fakeButton(display, b, down ? 1 : 0, 0);
        sync(display, 0);
        return true;
    }
    bool key(const std::string& name, bool down) {
        // Two lookups can fail, both with 0: the name may be no keysym, or the keyboard may have
        // no key for it. Either way nothing is sent. Only the key itself is sent, with no modifier
        // added.
        const unsigned long keysym = stringToKeysym(name.c_str());
        const unsigned char code = keysym != 0 ? keysymToKeycode(display, keysym) : 0;
        if (code == 0) {
            return false;
        }
        fakeKey(display, code, down ? 1 : 0, 0);
        sync(display, 0);
        return true;
    }
};

// Guards answers, which the script's thread fills and nextDialogAnswer() empties. Both are static,
// so every UiScript shares one queue.
std::mutex answersMutex;
std::deque<std::string> answers;

// A step's word and the text after it.
void splitStep(const std::string& line, std::string& step, std::string& rest) {
    std::istringstream words(line);
    words >> step;
    // For a line with a word alone the getline below fails without touching its target, so the old
    // text must be cleared here. Spaces inside the argument survive: "click Save as" gives "click"
    // and "Save as".
    rest.clear();
    std::getline(words >> std::ws, rest);
}

// The whole of `text` as an unsigned number.
std::optional<std::uint32_t> countOf(const std::string& text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not fit, so "12x" leaves at short of end
    // and is refused. So are a sign, a leading space and 4294967296, which overflows 32 bits.
    if (error != std::errc() || at != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Whether `text` holds exactly `count` integers.
bool holdsIntegers(const std::string& text, int count) {
    std::istringstream in(text);
    for (int i = 0; i < count; i++) {
        long value = 0;
        if (!(in >> value)) {
            return false;
        }
    }
    in >> std::ws;
    // Only white space may follow the last number: with a count of 2, "10 20" reaches the end,
    // while "10 20 5" stops at the 5 and is refused.
    return in.eof();
}

// Whether the step's argument is what the step takes (see ui_script.h).
bool argumentFits(const std::string& step, const std::string& rest) {
    if (step == "at" || step == "wait" || step == "press" || step == "release") {
        return countOf(rest).has_value();
    }
    if (step == "move" || step == "rclick") {
        return holdsIntegers(rest, 2);
    }
    if (step == "drag") {
        return holdsIntegers(rest, 6);
    }
    // The remaining steps take free text that must not be empty. A bare "answer" is allowed and
    // has the same effect as "answer -".
    return !rest.empty() || step == "answer";
}

// The keysym name of one character of a `type` step.
std::string keysymOf(char c) {
    // XStringToKeysym wants names: a digit or a letter is its own name, but punctuation is not. A
    // character without a usable name makes key() fail, and with it the type step.
    if (c == '-') {
        return "minus";
    }
    if (c == '.') {
        return "period";
    }
    return std::string(1, c);
}

} // namespace

std::string UiScript::nextDialogAnswer() {
    std::lock_guard<std::mutex> lock(answersMutex);
    if (answers.empty()) {
        return {};
    }
    std::string answer = answers.front();
    answers.pop_front();
    // An empty string stands for a cancel, so a dialog that opens after the answers have run out
    // is cancelled too.
    return answer == "-" ? std::string() : answer;
}

bool UiScript::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "vosk-show: cannot read the UI script %s\n", path.c_str());
        return false;
    }
    // Keep this list in step with the branches in run(): a word listed here without a branch there
    // would do nothing and still be reported as done.
    static const char* const steps[] = {"at",    "wait",    "key",  "keydown", "keyup",  "type",   "move",
                                        "press", "release", "drag", "click",   "rclick", "expect", "answer"};
    std::string line;
    while (std::getline(in, line)) {
        // Scripts with CRLF line ends keep a '\r' after getline; left in place, it would become
        // part of a label or key name.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::string word, rest;
        splitStep(line, word, rest);
        bool known = false;
        for (const char* step : steps) {
            known = known || word == step;
        }
        // Checking the whole script before it starts lets run() dereference countOf() and read its
        // numbers without testing them again.
        if (!known || !argumentFits(word, rest)) {
            std::fprintf(stderr, "vosk-show: not a UI step: %s\n", line.c_str());
            return false;
        }
        lines.push_back(line);
    }
    return true;
}

// Only the addresses are kept, so itemRects and viCount must live until stop() has returned. Call
// load() first, as the thread reads lines without a lock. An object serves for one run: stopping
// and done are never reset.
bool UiScript::start(const Vosk::ItemRects& itemRects, const std::atomic<std::uint32_t>& viCount, int x, int y) {
    items = &itemRects;
    vis = &viCount;
    originX = x;
    originY = y;
    thread = std::thread([this] { run(); });
    return true;
}

void UiScript::stop() {
    // The waiting loops poll this flag every few milliseconds, so a long wait ends early and no
    // further line is begun. After start(), this must be called before the object is destroyed,
    // because destroying a joinable std::thread terminates the program.
    stopping = true;
    if (thread.joinable()) {
        thread.join();
    }
}

void UiScript::run() {
    XInput x;
    if (!x.open()) {
        std::printf("ui: no X input (XTEST)\n");
        std::fflush(stdout);
        // Set here as well, so finished() means that the thread has no more to do, not that the
        // steps ran.
        done = true;
        return;
    }
    auto waitVIs = [this](std::uint32_t count) {
        // The target is relative to the count at the call: with 100 VIs run, a count of 6 waits
        // for 106.
        const std::uint32_t until = vis->load() + count;
        while (vis->load() < until && !stopping.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // An item of the last inspector frame, waited for up to 10 s.
    auto findItem = [this](const std::string& label) -> std::optional<Vosk::ItemRects::Rect> {
        // Real time rather than VIs, so the limit holds even if the VI count stands still.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stopping.load() && std::chrono::steady_clock::now() < until) {
            if (auto rect = items->find(label)) {
                return rect;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    };
    auto moveTo = [&](int wx, int wy) { x.motion(originX + wx, originY + wy); };
    // Dear ImGui takes one change of the pointer per frame: a few VIs between the changes.
    auto clickAt = [&](int wx, int wy, unsigned int button) {
        moveTo(wx, wy);
        waitVIs(6);
        if (!x.button(button, true)) {
            return false;
        }
        waitVIs(6);
        // Sent even when stopping has cut the waits short, so that the button is not left held
        // down on the X server.
        x.button(button, false);
        waitVIs(6);
        return true;
    };
    for (const std::string& line : lines) {
        if (stopping.load()) {
            break;
        }
        std::string step, rest;
        splitStep(line, step, rest);
        bool ok = true;
        if (step == "at") {
            const std::uint32_t vi = *countOf(rest);
            while (vis->load() < vi && !stopping.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } else if (step == "wait") {
            waitVIs(*countOf(rest));
        } else if (step == "key" || step == "keydown" || step == "keyup") {
            // "key" takes both branches, "keydown" only this one and "keyup" only the next. A
            // press that fails skips the release.
            if (step != "keyup") {
                ok = x.key(rest, true);
                waitVIs(3);
            }
            if (ok && step != "keydown") {
                ok = x.key(rest, false);
                waitVIs(3);
            }
        } else if (step == "type") {
            for (char c : rest) {
                // After the first character that fails, no more keys are sent, though the waits
                // still run.
                ok = ok && x.key(keysymOf(c), true) && x.key(keysymOf(c), false);
                waitVIs(4);
            }
        } else if (step == "move") {
            int wx = 0, wy = 0;
            std::istringstream(rest) >> wx >> wy;
            moveTo(wx, wy);
            waitVIs(4);
        } else if (step == "press" || step == "release") {
            ok = x.button(*countOf(rest), step == "press");
            waitVIs(6);
        } else if (step == "drag") {
            unsigned int button = 1;
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0, steps = 1;
            std::istringstream(rest) >> button >> x0 >> y0 >> x1 >> y1 >> steps;
            // At least one step, which keeps the division below from being by zero and still moves
            // the pointer to the end point.
            steps = std::max(steps, 1);
            moveTo(x0, y0);
            waitVIs(6);
            ok = x.button(button, true);
            waitVIs(6);
            for (int i = 1; ok && i <= steps; i++) {
                // Multiplying before dividing spreads the rounding and lands exactly on the end:
                // from 100 to 200 in 3 steps gives 133, 166 and 200.
                moveTo(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
                waitVIs(4);
            }
            if (ok) {
                waitVIs(6);
                x.button(button, false);
                waitVIs(6);
            }
        } else if (step == "click") {
            const std::optional<Vosk::ItemRects::Rect> rect = findItem(rest);
            // The test for a value comes first, so an item that was not found fails the step
            // without rect being read.
            ok = rect.has_value() &&
                 clickAt(static_cast<int>((rect->minX + rect->maxX) / 2), static_cast<int>((rect->minY + rect->maxY) / 2), 1);
        } else if (step == "rclick") {
            int wx = 0, wy = 0;
            std::istringstream(rest) >> wx >> wy;
            ok = clickAt(wx, wy, 3);
        } else if (step == "expect") {
            // A missing item does not fail the step: ok stays true, and the result is in this line
            // alone.
            std::printf("ui: %s: %s\n", findItem(rest) ? "shown" : "missing", rest.c_str());
        } else if (step == "answer") {
            std::lock_guard<std::mutex> lock(answersMutex);
            // Only queues the path and does not wait for a dialog, so this step belongs before the
            // one that opens it. Several answers are used in the order given.
            answers.push_back(rest);
        }
        // A failed step is reported and the script goes on with the next line. The flush gets each
        // line out at once when the output is a pipe or a file.
        std::printf(ok ? "ui: [vi %u] %s\n" : "ui: [vi %u] failed: %s\n", vis->load(), line.c_str());
        std::fflush(stdout);
    }
    // Set while x still exists: key repeat is restored only as run() returns, so it is the join in
    // stop(), not finished(), that waits for that.
    done = true;
}

} // namespace show
