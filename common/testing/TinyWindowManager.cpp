#include "common/testing/TinyWindowManager.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace hx::testing {

namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Presses in the window come to the manager first (the pointer held until it
// lets the press go on to the window).
void grabPresses(xcb_connection_t* c, xcb_window_t w) {
    xcb_grab_button(c, 0, w, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC,
                    XCB_NONE, XCB_NONE, XCB_BUTTON_INDEX_ANY, XCB_MOD_MASK_ANY);
}

void raiseWindow(xcb_connection_t* c, xcb_window_t w) {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

// A configure request passed on as asked: its values come in the order of
// their bits.
void configure(xcb_connection_t* c, const xcb_configure_request_event_t& r) {
    uint32_t values[7];
    int n = 0;
    const uint16_t mask = r.value_mask;
    if (mask & XCB_CONFIG_WINDOW_X) values[n++] = static_cast<uint32_t>(r.x);
    if (mask & XCB_CONFIG_WINDOW_Y) values[n++] = static_cast<uint32_t>(r.y);
    if (mask & XCB_CONFIG_WINDOW_WIDTH) values[n++] = r.width;
    if (mask & XCB_CONFIG_WINDOW_HEIGHT) values[n++] = r.height;
    if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) values[n++] = r.border_width;
    if (mask & XCB_CONFIG_WINDOW_SIBLING) values[n++] = r.sibling;
    if (mask & XCB_CONFIG_WINDOW_STACK_MODE) values[n++] = r.stack_mode;
    xcb_configure_window(c, r.window, mask, values);
}

}  // namespace

TinyWindowManager::TinyWindowManager() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem <= 0) {
        xcb_disconnect(c);
        return;
    }
    const xcb_window_t root = it.data->root;
    // Only one client may redirect the root's children: refused when a
    // manager runs already.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (Reply<xcb_generic_error_t> refused{xcb_request_check(
            c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask))}) {
        xcb_disconnect(c);
        return;
    }
    // The windows shown already are managed from now on.
    if (Reply<xcb_query_tree_reply_t> tree{
            xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)}) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            Reply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(
                c, xcb_get_window_attributes(c, children[i]), nullptr)};
            if (a && !a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE)
                grabPresses(c, children[i]);
        }
    }
    xcb_flush(c);
    connection_ = c;
    if (!thread_.start([this](hx::Event& stop) { Run(stop); }, "TinyWm")) {
        xcb_disconnect(c);
        connection_ = nullptr;
    }
}

TinyWindowManager::~TinyWindowManager() {
    thread_.finish();
    // The grabs and the redirect end with the connection.
    if (connection_) xcb_disconnect(connection_);
}

void TinyWindowManager::Run(hx::Event& stop) {
    xcb_connection_t* c = connection_;
    const int fd = xcb_get_file_descriptor(c);
    while (!stop.isSet() && !xcb_connection_has_error(c)) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            Reply<xcb_generic_event_t> e{raw};
            switch (e->response_type & 0x7f) {
            case XCB_MAP_REQUEST: {
                const xcb_window_t w = reinterpret_cast<xcb_map_request_event_t*>(raw)->window;
                grabPresses(c, w);
                raiseWindow(c, w);
                xcb_map_window(c, w);
                break;
            }
            case XCB_CONFIGURE_REQUEST:
                configure(c, *reinterpret_cast<xcb_configure_request_event_t*>(raw));
                break;
            case XCB_BUTTON_PRESS: {
                const auto* press = reinterpret_cast<xcb_button_press_event_t*>(raw);
                raiseWindow(c, press->event);
                // The press goes on to the window, now on top.
                xcb_allow_events(c, XCB_ALLOW_REPLAY_POINTER, press->time);
                // Counted once the server has carried the raise out (a
                // round trip): a test that saw the count and then read the
                // stacking on a connection of its own could otherwise read
                // the order from before the raise, take a restacking for
                // done that was still to come, and click into the wrong
                // window.
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                ++raises_;
                break;
            }
            default: break;
            }
        }
        xcb_flush(c);
        // Woken by the server's next event; the stop is looked at between.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 20);
    }
}

}  // namespace hx::testing
