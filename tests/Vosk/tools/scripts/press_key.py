# Presses and releases one key, or a combination, in an X window through the XTEST extension, as
# a keyboard does: the window gets the input focus first; in a combination the keys go down in
# order and come up in reverse order.
#   press_key.py WINDOW_ID KEYSYM_NAME[+KEYSYM_NAME...]
#   (WINDOW_ID as xwininfo prints it; KEYSYM_NAME such as F1, or Alt_L+Return)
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
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

window = int(sys.argv[1], 0)
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
keycodes = []
for name in sys.argv[2].split("+"):
    keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    if keycode == 0:
        sys.exit("no key code for " + name)
    keycodes.append(keycode)
x11.XSetInputFocus(display, window, 2, 0)  # RevertToParent, CurrentTime
x11.XSync(display, 0)
time.sleep(0.1)
for keycode in keycodes:
    xtst.XTestFakeKeyEvent(display, keycode, 1, 0)
    x11.XSync(display, 0)
    time.sleep(0.05)
for keycode in reversed(keycodes):
    xtst.XTestFakeKeyEvent(display, keycode, 0, 0)
    x11.XSync(display, 0)
x11.XCloseDisplay(display)
