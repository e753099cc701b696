// Preloaded into the real program: right after the program has made its window and asked SDL for
// its X display, one request the X server refuses (the input focus given to a window that does
// not exist) is made on that display and waited for, as a window manager's late map makes one
// happen while the window is shown.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

extern "C" SDL_bool SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info) {
    using Real = SDL_bool (*)(SDL_Window*, SDL_SysWMinfo*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SDL_GetWindowWMInfo"));
    static bool refused = false;
    const SDL_bool result = real != nullptr ? real(window, info) : SDL_FALSE;
    if (result == SDL_TRUE && info->subsystem == SDL_SYSWM_X11 && !refused) {
        refused = true;
        Display* display = info->info.x11.display;
        XSetInputFocus(display, Window(0x1FFFFFFF), RevertToNone, CurrentTime);
        XSync(display, False);
    }
    return result;
}
