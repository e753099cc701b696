// The renderer's SDL window.
#include "vosk/app/application_window.h"

#include "platform/log.h"

namespace Vosk {

namespace log = platform::log;

// Takes the event filter out first, since SDL holds this object as the filter's userdata and would
// otherwise call into a destroyed instance. A window passed to hookWindow is left for its owner to
// destroy.
ApplicationWindow::~ApplicationWindow() {
    removeSDLEventFilter();
    if (ownsWindow && sdlWindow != nullptr) {
        SDL_DestroyWindow(sdlWindow);
    }
    sdlWindow = nullptr;
}

void ApplicationWindow::hookWindow(SDL_Window* window, Listener* l, std::uint32_t) {
    listener = l;
    sdlWindow = window;
}

// On failure the listener has already been replaced, but sdlWindow and ownsWindow keep their
// earlier values.
bool ApplicationWindow::createWindow(const char* title, Listener* l) {
    listener = l;
    // Brings up only the video subsystem, and only if nobody has done so yet.
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        log::printf(log::Category::Renderer, log::Level::Error, "Unable to create the window: %s\n", SDL_GetError());
        return false;
    }
    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        log::printf(log::Category::Renderer, log::Level::Error, "Unable to create the window: %s\n", SDL_GetError());
        return false;
    }
    sdlWindow = window;
    ownsWindow = true;
    return true;
}

void ApplicationWindow::setFullScreen(bool value) {
    if (value == fullScreen || sdlWindow == nullptr) {
        return;
    }
    SDL_SetWindowFullscreen(sdlWindow, value ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    fullScreen = value;
}

// An interlaced rate is doubled before rounding, so 30 becomes 60. A rate ending in 9 goes up by
// one: 59 becomes 60 and 119 becomes 120, while 75 stays as it is.
std::uint32_t ApplicationWindow::roundRefreshRate(std::uint32_t hz, bool interlaced) {
    std::uint32_t rate = interlaced ? hz * 2 : hz;
    if (rate % 10 == 9) {
        rate += 1;
    }
    return rate;
}

void ApplicationWindow::detectRefreshRate() {
    if (sdlWindow == nullptr) {
        return;
    }
    const int display = SDL_GetWindowDisplayIndex(sdlWindow);
    SDL_DisplayMode mode;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        log::printf(log::Category::Renderer, log::Level::Error, "SDL_GetCurrentDisplayMode failed.\n");
        return;
    }
    // SDL reports 0 when the rate is unspecified; the stored value is then kept.
    if (mode.refresh_rate > 0) {
        refreshRate.store(roundRefreshRate(static_cast<std::uint32_t>(mode.refresh_rate), false));
    }
}

// Compares against the position seen by the previous call and then records the new one, so a move
// is reported once.
bool ApplicationWindow::detectWindowMoved() {
    if (sdlWindow == nullptr) {
        return false;
    }
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdlWindow, &x, &y);
    if (x == lastX && y == lastY) {
        return false;
    }
    lastX = x;
    lastY = y;
    return true;
}

void ApplicationWindow::setupSDLEventFilter() {
    // A second install would save filterEntry as its own previous filter, and forwarding would
    // then recurse without end.
    if (listener == nullptr || sdlFilterInstalled || sdlWindow == nullptr || !listener->usesWindowMessageFilter()) {
        return;
    }
    // SDL returns false when no filter is set; the null then tells filterEntry there is nothing to
    // forward to.
    if (!SDL_GetEventFilter(&previousFilter, &previousFilterData)) {
        previousFilter = nullptr;
        previousFilterData = nullptr;
    }
    SDL_SetEventFilter(&ApplicationWindow::filterEntry, this);
    sdlFilterInstalled = true;
}

void ApplicationWindow::removeSDLEventFilter() {
    if (!sdlFilterInstalled) {
        return;
    }
    // SDL calls filters under its event-watcher lock, which setting a filter takes too: once
    // this returns, no call of ours is running or can start.
    SDL_SetEventFilter(previousFilter, previousFilterData);
    sdlFilterInstalled = false;
}

// Returning 0 makes SDL drop the event. An event the listener doesn't consume goes to the filter
// that was there before, or is kept if there was none.
int ApplicationWindow::filterEntry(void* userdata, SDL_Event* event) {
    auto* self = static_cast<ApplicationWindow*>(userdata);
    if (self->listener != nullptr && self->listener->sdlEventFilter(event)) {
        return 0;
    }
    return self->previousFilter != nullptr ? self->previousFilter(self->previousFilterData, event) : 1;
}

} // namespace Vosk
