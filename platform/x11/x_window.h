// Windows of the X server by id (what a window handle of another program
// stood for where the picture of a video renderer goes): their size, a
// child window inside one, moving, showing and hiding it, and a redraw
// (invalidate, erase, children, update now) as exposures. One connection
// to the display per object; every request is checked, so a window that
// has gone gives false instead of an error that ends the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct xcb_connection_t;

namespace kiso::x11 {

struct WindowRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

class XConnection {
public:
    // The display named, or $DISPLAY; null when it cannot be reached.
    static std::unique_ptr<XConnection> Open(const char* display = nullptr);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool WindowExists(uint32_t window);
    // The window's inside size.
    bool WindowSize(uint32_t window, int32_t* width, int32_t* height);
    // Whether the window is viewable (it and every ancestor mapped); false
    // also when it does not exist.
    bool WindowViewable(uint32_t window, bool* viewable);
    // A child at the rectangle (sides of at least 1), shown or not, with no
    // background of its own, so an erase leaves what was drawn until it is
    // drawn again; 0 on failure.
    uint32_t CreateChild(uint32_t parent, const WindowRect& rect, bool shown);
    bool Move(uint32_t window, const WindowRect& rect);
    bool Show(uint32_t window, bool shown);
    bool Destroy(uint32_t window);
    // Clears the window and all its children, recursively, sending
    // exposures, and waits until the server has taken the requests.
    bool Redraw(uint32_t window);

private:
    explicit XConnection(xcb_connection_t* c) : c_(c) {}
    xcb_connection_t* c_;
};

// Redraws a window of the display in $DISPLAY; false when there is none or
// the window has gone.
bool RedrawWindow(uint32_t window);

}  // namespace kiso::x11
