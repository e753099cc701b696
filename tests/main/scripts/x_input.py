# Input to an X window through the XTEST extension, as a keyboard and a mouse give it; the window
# gets the input focus first.
#   x_input.py key WINDOW_ID KEYSYM_NAME[+KEYSYM_NAME...]
#       presses a key or a combination (keys go down in order and come up in reverse order),
#       KEYSYM_NAME such as F1, Return or Alt_L+Return
#   x_input.py click WINDOW_ID X Y
#       moves the pointer to (X, Y) inside the window and clicks the left button
#   x_input.py move WINDOW_ID X Y
#       only moves the pointer there
# (WINDOW_ID as xwininfo prints it, e.g. 0x200007)
import ctypes, ctypes.util, sys, time

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                             ctypes.c_uint, ctypes.c_int, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

if len(sys.argv) < 4 or sys.argv[1] not in ("key", "click", "move"):
    sys.exit("usage: x_input.py key WINDOW KEYS | click WINDOW X Y | move WINDOW X Y")
action, window = sys.argv[1], int(sys.argv[2], 0)
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
x11.XSetInputFocus(display, window, 2, 0)  # RevertToParent, CurrentTime
x11.XSync(display, 0)
time.sleep(0.1)
if action == "key":
    keycodes = []
    for name in sys.argv[3].split("+"):
        keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
        if keycode == 0:
            sys.exit("no key code for " + name)
        keycodes.append(keycode)
    for keycode in keycodes:
        xtst.XTestFakeKeyEvent(display, keycode, 1, 0)
        x11.XSync(display, 0)
        time.sleep(0.05)
    for keycode in reversed(keycodes):
        xtst.XTestFakeKeyEvent(display, keycode, 0, 0)
        x11.XSync(display, 0)
else:
    x11.XWarpPointer(display, 0, window, 0, 0, 0, 0, int(sys.argv[3]), int(sys.argv[4]))
    x11.XSync(display, 0)
    time.sleep(0.1)
if action == "click":
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    x11.XSync(display, 0)
    time.sleep(0.05)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XSync(display, 0)
x11.XCloseDisplay(display)
