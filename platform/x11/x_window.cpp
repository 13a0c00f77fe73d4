/*
 * Wraps an xcb connection so that each window operation waits for the server's answer and reports
 * failure through its return value instead of a later error event. Requests without a reply go
 * through Took, queries through CheckedReply. Open makes the connection and the destructor closes
 * it; RedrawWindow holds one just for a single call.
 */
#include "platform/x11/x_window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kiso::x11 {
namespace {

// Waits for a checked request; true when the server took it.
bool Took(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
        std::free(e);
        return false;
    }
    return true;
}

// A reply, or null; the error of a failed request is freed here (with no
// error pointer xcb would queue it as an event that nobody reads).
template <typename Reply, typename Cookie>
Reply* CheckedReply(xcb_connection_t* c, Reply* (*reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) {
    xcb_generic_error_t* e = nullptr;
    Reply* r = reply(c, cookie, &e);
    // On success e is still null, which free accepts.
    std::free(e);
    return r;
}

// The server refuses a zero width or height, so 0 becomes 1; 40000 becomes 32767.
uint16_t Side(int32_t v) { return static_cast<uint16_t>(std::clamp<int32_t>(v, 1, 32767)); }
int16_t Coordinate(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

std::unique_ptr<XConnection> XConnection::Open(const char* display) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    // xcb_connect returns an object even when it fails, and that object still has to be
    // disconnected to be released.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    return std::unique_ptr<XConnection>(new XConnection(c));
}

XConnection::~XConnection() { xcb_disconnect(c_); }

bool XConnection::WindowExists(uint32_t window) {
    xcb_get_window_attributes_reply_t* r =
        CheckedReply(c_, xcb_get_window_attributes_reply, xcb_get_window_attributes(c_, window));
    std::free(r);
    return r != nullptr;
}

bool XConnection::WindowViewable(uint32_t window, bool* viewable) {
    xcb_get_window_attributes_reply_t* r =
        CheckedReply(c_, xcb_get_window_attributes_reply, xcb_get_window_attributes(c_, window));
    if (!r) return false;
    *viewable = r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return true;
}

bool XConnection::WindowSize(uint32_t window, int32_t* width, int32_t* height) {
    xcb_get_geometry_reply_t* g = CheckedReply(c_, xcb_get_geometry_reply, xcb_get_geometry(c_, window));
    if (!g) return false;
    *width = g->width;
    *height = g->height;
    std::free(g);
    return true;
}

uint32_t XConnection::CreateChild(uint32_t parent, const WindowRect& rect, bool shown) {
    const xcb_window_t child = xcb_generate_id(c_);
    // Values follow the ascending order of their mask bits: background first, then events. With no
    // background the server paints nothing itself when the window is exposed.
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
    if (!Took(c_, xcb_create_window_checked(c_, XCB_COPY_FROM_PARENT, child, parent, Coordinate(rect.x),
                                            Coordinate(rect.y), Side(rect.width), Side(rect.height), 0,
                                            XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                            XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values)))
        return 0;
    // A child that cannot be mapped is destroyed, so that a result of 0 leaves no window behind.
    if (shown && !Show(child, true)) {
        Destroy(child);
        return 0;
    }
    return child;
}

bool XConnection::Move(uint32_t window, const WindowRect& rect) {
    // Configure values are 32-bit slots in mask order. A negative coordinate is sign-extended, so
    // -5 travels as 0xFFFFFFFB and its low 16 bits still read as -5.
    const uint32_t values[] = {static_cast<uint32_t>(Coordinate(rect.x)), static_cast<uint32_t>(Coordinate(rect.y)),
                               Side(rect.width), Side(rect.height)};
    return Took(c_, xcb_configure_window_checked(c_, window,
                                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                                 values));
}

bool XConnection::Show(uint32_t window, bool shown) {
    return Took(c_, shown ? xcb_map_window_checked(c_, window) : xcb_unmap_window_checked(c_, window));
}

bool XConnection::Destroy(uint32_t window) { return Took(c_, xcb_destroy_window_checked(c_, window)); }

bool XConnection::Redraw(uint32_t window) {
    // Walks the window and its descendants with an explicit stack. Zero width and height clear to
    // the far edges, and the argument 1 asks for Expose events. The result tells only whether the
    // top window was cleared; failures below it are ignored.
    std::vector<xcb_window_t> pending{window};
    bool cleared = false;
    while (!pending.empty()) {
        const xcb_window_t w = pending.back();
        pending.pop_back();
        // A child that cannot be cleared (an input-only one) is passed over.
        if (!Took(c_, xcb_clear_area_checked(c_, 1, w, 0, 0, 0, 0))) continue;
        if (w == window) cleared = true;
        xcb_query_tree_reply_t* tree = CheckedReply(c_, xcb_query_tree_reply, xcb_query_tree(c_, w));
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        // The child ids lie inside the reply, so they are copied before it is freed.
        pending.insert(pending.end(), children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    return cleared;
}

bool RedrawWindow(uint32_t window) {
    // Redraw has waited for the server by the time it returns, so closing this connection cuts off
    // no pending request.
    std::unique_ptr<XConnection> x = XConnection::Open();
    return x && x->Redraw(window);
}

}  // namespace kiso::x11
