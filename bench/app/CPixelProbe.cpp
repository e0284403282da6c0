/*
 * Reads one pixel by fetching a 1x1 image of the window over its own X connection, which lives as
 * long as the object.
 */
#include "CPixelProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

CPixelProbe::CPixelProbe(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}

CPixelProbe::~CPixelProbe() {
    if (m_display) XCloseDisplay(static_cast<Display*>(m_display));
}

bool CPixelProbe::Read(unsigned long window, int x, int y, uint32_t& rgb) {
    Display* dpy = static_cast<Display*>(m_display);
    if (!dpy) return false;
    // An unmapped or vanished window is an error reply, not a failure of the probe.
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* img = XGetImage(dpy, Window(window), x, y, 1, 1, AllPlanes, ZPixmap);
    // Waits until the server has answered, so that error replies arrive while the ignoring handler
    // is still installed; False keeps queued events.
    XSync(dpy, False);
    XSetErrorHandler(old);
    if (!img) return false;
    rgb = uint32_t(XGetPixel(img, 0, 0) & 0xFFFFFF);
    XDestroyImage(img);
    return true;
}
