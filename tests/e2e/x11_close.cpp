// SPDX-License-Identifier: MIT
// What a window manager sends when the user clicks a window's close button: the
// WM_DELETE_WINDOW protocol message. (Kept apart: Xlib's macros clash with GoogleTest's names.)
#include <X11/Xlib.h>

#include <string>

bool SendCloseRequest(const std::string& ADisplay, unsigned long AWindow) {
  Display* d = XOpenDisplay(ADisplay.c_str());
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = AWindow;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, AWindow, False, NoEventMask, &ev) != 0;
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}
