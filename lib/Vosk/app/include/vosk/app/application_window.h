// The renderer's window: the host's SDL window, which it hooks, or one of its own. It switches
// between windowed and desktop full screen, reads the refresh rate of the display that shows
// it, tells whether the window moved, and routes SDL events to a Listener (the Application)
// through an SDL event filter chained in front of the one SDL had.
//
// Threads: created and set up on the Gfx Thread; the present thread asks about moves and the
// refresh rate; the filter runs on the thread that pumps SDL events.
#pragma once

#include <atomic>
#include <cstdint>

#include <SDL2/SDL.h>

namespace Vosk {

class ApplicationWindow {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual bool usesWindowMessageFilter() = 0;
        // True when the event was consumed.
        virtual bool sdlEventFilter(SDL_Event* event) = 0;
    };

    ApplicationWindow() = default;
    // Removes the event filter (putting the previous one back) and closes a window of its own.
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    void hookWindow(SDL_Window* window, Listener* listener, std::uint32_t threadId);
    // A resizable 1280 x 720 window centred on the primary display; false when SDL refuses.
    bool createWindow(const char* title, Listener* listener);
    void setFullScreen(bool fullScreen);
    void detectRefreshRate();
    std::uint32_t getRefreshRate() const { return refreshRate.load(); }
    bool detectWindowMoved();
    // Installs the filter once, when the listener wants input.
    void setupSDLEventFilter();
    // Puts the previous filter back; after it returns the filter runs no more.
    void removeSDLEventFilter();
    bool filterInstalled() const { return sdlFilterInstalled; }

    // The display's rate: doubled when interlaced; a last digit of 9 is raised by one.
    static std::uint32_t roundRefreshRate(std::uint32_t hz, bool interlaced);

    SDL_Window* sdlWindow = nullptr;

private:
    static int filterEntry(void* userdata, SDL_Event* event);

    Listener* listener = nullptr;
    std::atomic<std::uint32_t> refreshRate{0};
    bool fullScreen = false;
    std::int32_t lastX = 0x7FFFFFFF;
    std::int32_t lastY = 0x7FFFFFFF;
    SDL_EventFilter previousFilter = nullptr;
    void* previousFilterData = nullptr;
    bool sdlFilterInstalled = false;
    bool ownsWindow = false;
};

} // namespace Vosk
