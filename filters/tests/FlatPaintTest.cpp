// The video renderer drawing into X11 windows (runs under Xvfb).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "filters/FlatPaintRenderer/FlatPaintRender.h"
#include "filters/tests/FilterTestSupport.h"
#include "filters/tests/PcmTestPins.h"
#include "platform/core/Clock.h"
#include "common/testing/WaitFor.h"

using hx::ComPtr;
using hx::paint::fitRect;

namespace {

// Size fields are derived from the header rather than passed in, so the format and the sample size
// agree: 720x576 at 32 bits gives 720 * 4 * 576 = 1658880 bytes. The format block belongs to the
// returned type. A positive height means bottom-up rows, which one-colour frames do not show.
CMediaType rgbType(const GUID& subtype, int w, int h, int bits) {
    CMediaType mt;
    mt.InitMediaType();
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    mt.formattype = FORMAT_VideoInfo;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // Counted in units of 100 ns, so 40 ms a frame or 25 frames a second.
    vih->AvgTimePerFrame = 400000;
    vih->bmiHeader.biSize = 40;
    vih->bmiHeader.biWidth = w;
    vih->bmiHeader.biHeight = h;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = static_cast<WORD>(bits);
    // GetBitmapSize reads the width, height and bit count, so those must be set before this line.
    vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

// A window of the test's own, mapped, and its pixels read back.
struct TestWindow {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t id = 0;
    TestWindow(int w, int h, bool map = true) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        id = xcb_generate_id(c);
        auto ck = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0,
                                            static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                                            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                                            nullptr);
        if (auto* err = xcb_request_check(c, ck)) {  // also waits until the server has it
            ADD_FAILURE() << "cannot create a window: X error " << int(err->error_code);
            std::free(err);
        }
        if (map) xcb_map_window(c, id);
        xcb_flush(c);
        // Mapping is asynchronous, so this polls up to 200 times, 5 ms apart, about a second in
        // all. Running out of tries is not reported here. With map false the loop never starts.
        for (int i = 0; map && i < 200 && !viewable(); ++i) hx::sleepMs(5);
    }
    ~TestWindow() {
        xcb_destroy_window(c, id);
        xcb_disconnect(c);
    }
    bool viewable() {
        // Asks the server each time, so the answer is current. The reply is heap memory that the
        // caller frees, and a missing reply counts as not viewable.
        auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
        bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return v;
    }
    // 0x00RRGGBB at (x, y).
    uint32_t pixel(int x, int y) {
        auto* r = xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id,
                                                    static_cast<int16_t>(x),
                                                    static_cast<int16_t>(y), 1, 1, ~0u),
                                      nullptr);
        // After the mask a failed read comes back as white, a colour that none of the pixel checks
        // here expects.
        uint32_t v = 0xFFFFFFFF;
        if (r && xcb_get_image_data_length(r) >= 4) std::memcpy(&v, xcb_get_image_data(r), 4);
        std::free(r);
        return v & 0xFFFFFF;
    }
};

// The renderer fed by a push source; running without a clock, so every
// frame is drawn as it arrives.
struct RenderRig {
    // Borrowed: the reference in filter keeps the object alive. The plain pointer is there for
    // members that IBaseFilter does not offer.
    CFlatPaintRender* renderer = nullptr;
    ComPtr<IBaseFilter> filter, src;
    ft::PushSource* source = nullptr;
    int w, h;
    RenderRig(int width, int height) : w(width), h(height) {
        HRESULT hr = S_OK;
        renderer = static_cast<CFlatPaintRender*>(CFlatPaintRender::CreateInstance(nullptr, &hr));
        // Objects of the DirectShow base classes start with a reference count of zero, so this
        // query takes the first reference.
        renderer->NonDelegatingQueryInterface(IID_IBaseFilter, filter.putVoid());
    }
    // A host window has to be given before this call, because a renderer without one already has
    // its own window running when the connection is made.
    HRESULT connect() {
        auto type = rgbType(MEDIASUBTYPE_RGB32, w, h, 32);
        src = ft::PushSource::make(type, w * h * 4, &source, 2);
        return source->pin()->Connect(ft::pinOf(filter.get(), PINDIR_INPUT).get(), &type);
    }
    void run() {
        ASSERT_TRUE(SUCCEEDED(filter->Pause()));  // S_FALSE: cueing until a frame comes
        // The renderer is paused before the source, so that it is ready to take samples when the
        // source starts.
        ASSERT_EQ(src->Pause(), S_OK);
        ASSERT_EQ(filter->Run(0), S_OK);
        ASSERT_EQ(src->Run(0), S_OK);
    }
    // A frame of one colour (0x00RRGGBB); returns once it was drawn.
    void frame(uint32_t rgb) {
        std::vector<uint32_t> px(static_cast<size_t>(w) * h, rgb);
        // Read before the push, because the frame may already be drawn when push returns; a count
        // taken later would include it and the wait would see no change.
        const long before = renderer->SamplesRendered();
        ASSERT_EQ(source->push(px.data(), px.size() * 4), S_OK);
        hx::testing::WaitFor([&] { return renderer->SamplesRendered() != before; });
        // Turns a wait that ran out into a failure.
        ASSERT_GT(renderer->SamplesRendered(), before);
    }
    // The source stops first, so nothing is being pushed while the renderer stops. It is null when
    // connect() was never called. Connected pins hold references to each other, so they are parted
    // at the end.
    ~RenderRig() {
        if (src) src->Stop();
        filter->Stop();
        ft::disconnectAll({filter.get()});
    }
};

}  // namespace

TEST(FlatPaintGeometry, FitsWithBarsOrFills) {
    // x and y count only when given is true; otherwise the picture's own ratio is used.
    struct Case {
        const char* name;
        bool stretch, given;
        float x, y;
        double left, top, right, bottom;
    } cases[] = {
        {"picture ratio: bars left and right", false, false, 1, 1, 190, 0, 1090, 720},
        {"16:9 fills the 16:9 client", false, true, 16, 9, 0, 0, 1280, 720},
        {"4:3 given", false, true, 4, 3, 160, 0, 1120, 720},
        {"stretch covers everything", true, false, 1, 1, 0, 0, 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The client is 1280x720 and the picture 720x576, a ratio of 1.25. Fitted to the height it
        // is 720 * 1.25 = 900 wide, which leaves (1280 - 900) / 2 = 190 on each side. At 4:3 the
        // width is 960 and the bars are 160.
        auto r = fitRect(1280, 720, c.stretch, c.given, c.x, c.y, 720, 576);
        EXPECT_DOUBLE_EQ(r.left, c.left);
        EXPECT_DOUBLE_EQ(r.top, c.top);
        EXPECT_DOUBLE_EQ(r.right, c.right);
        EXPECT_DOUBLE_EQ(r.bottom, c.bottom);
    }
    // A tall client gets bars above and below.
    auto r = fitRect(400, 800, false, true, 16, 9, 720, 576);
    // 400 wide at 16:9 is 225 high, so the upper bar is 287.5.
    EXPECT_DOUBLE_EQ(r.top, (800 - 225) / 2.0);
}

TEST(FlatPaintRenderer, DrawsIntoTheHostWindowWithBarsAspectAndStretch) {
    TestWindow win(1280, 720);
    RenderRig rig(720, 576);
    ComPtr<IVideoRenderer> vr;
    ASSERT_EQ(rig.filter->QueryInterface(IID_IVideoRenderer, vr.putVoid()), S_OK);
    EXPECT_EQ(vr->SetVideoWindow(0x7FFFFFF0), E_INVALIDARG);
    ASSERT_EQ(vr->SetVideoWindow(win.id), S_OK);
    vr->SetBackgroundColor(0x102030);
    ASSERT_EQ(rig.connect(), S_OK);
    EXPECT_EQ(rig.renderer->Window(), win.id);
    EXPECT_FALSE(rig.renderer->OwnWindowRunning());
    rig.run();

    rig.frame(0xC00000);
    // The picture covers x from 190 to 1090, so 100 and 1200 lie in the bars and 640 in the middle
    // of the picture.
    EXPECT_EQ(win.pixel(100, 360), 0x102030u);  // bar
    EXPECT_EQ(win.pixel(640, 360), 0xC00000u);  // picture
    EXPECT_EQ(win.pixel(1200, 10), 0x102030u);

    // A look change is checked on the next frame. At 16:9 the picture fills the client, so x = 5,
    // a bar before, now has the picture's colour.
    vr->SetAspectRatio(16, 9);
    rig.frame(0x00A000);
    EXPECT_EQ(win.pixel(5, 360), 0x00A000u);
    EXPECT_EQ(vr->GetStretchMode(), 0);

    // Alone, 1:2 would give a strip 360 wide from x = 460 to 820. Colour in the corners therefore
    // proves that stretch overrides the ratio.
    vr->SetAspectRatio(1, 2);
    vr->SetStretchMode(1);
    rig.frame(0x0000B0);
    EXPECT_EQ(win.pixel(2, 2), 0x0000B0u);
    EXPECT_EQ(win.pixel(1277, 717), 0x0000B0u);
    EXPECT_EQ(vr->GetStretchMode(), 1);
}

TEST(FlatPaintRenderer, OnlyRgb32Connects) {
    RenderRig rig(64, 48);
    auto pin = ft::pinOf(rig.filter.get(), PINDIR_INPUT);
    auto rgb24 = rgbType(MEDIASUBTYPE_RGB24, 64, 48, 24);
    auto rgb32 = rgbType(MEDIASUBTYPE_RGB32, 64, 48, 32);
    // Compared with S_OK and not tested with FAILED, because a refusal may be S_FALSE, which
    // counts as success.
    EXPECT_NE(pin->QueryAccept(&rgb24), S_OK);
    EXPECT_EQ(pin->QueryAccept(&rgb32), S_OK);
}

TEST(FlatPaintRenderer, AHiddenWindowSkipsDrawingWithoutAnError) {
    TestWindow win(320, 240, false);
    RenderRig rig(64, 48);
    ComPtr<IVideoRenderer> vr;
    rig.filter->QueryInterface(IID_IVideoRenderer, vr.putVoid());
    ASSERT_EQ(vr->SetVideoWindow(win.id), S_OK);
    ASSERT_EQ(rig.connect(), S_OK);
    rig.run();
    // Starting to stream shows the window; hide it again before the frame.
    hx::testing::WaitFor([&] { return win.viewable(); });
    ASSERT_TRUE(win.viewable());
    xcb_unmap_window(win.c, win.id);
    xcb_flush(win.c);
    hx::testing::WaitFor([&] { return !win.viewable(); });
    // frame() waits for the rendered count to rise, so this also requires that a skipped frame
    // counts as rendered.
    rig.frame(0xFFFFFF);
    EXPECT_EQ(rig.renderer->Painter().Skipped(), 1);
}

TEST(FlatPaintRenderer, LookChangesWhileDrawingAreSafe) {
    // The host flips stretch and aspect while the streaming thread draws:
    // the drawing resources are only ever rebuilt by the drawing thread.
    TestWindow win(320, 180);
    RenderRig rig(160, 90);
    ComPtr<IVideoRenderer> vr;
    rig.filter->QueryInterface(IID_IVideoRenderer, vr.putVoid());
    ASSERT_EQ(vr->SetVideoWindow(win.id), S_OK);
    ASSERT_EQ(rig.connect(), S_OK);
    rig.run();
    std::atomic<bool> done{false};
    std::thread host([&] {
        // Odd turns switch stretch on and off (i = 1 on, i = 3 off); even turns set ratios from
        // 4:3 up to 16:3. There is no pause, so changes land at any point of a draw.
        for (int i = 0; !done; ++i) {
            if (i % 2)
                vr->SetStretchMode(i % 4 == 1);
            else
                vr->SetAspectRatio(4 + i % 13, 3);
        }
    });
    // An assertion that fails in frame() leaves only frame(), so the loop goes on and the thread
    // is still joined. Destroying a joinable thread would end the program.
    for (int i = 0; i < 60; ++i) rig.frame(0x000100u * static_cast<uint32_t>(i));
    done = true;
    host.join();
}

TEST(FlatPaintRenderer, OwnWindowOpensWithTheFormatAndClosesWithTheFilter) {
    // Kept outside the inner scope, so that the id can still be checked after the rig's destructor
    // has stopped and released the filter.
    uintptr_t window = 0;
    {
        RenderRig rig(200, 100);
        ASSERT_EQ(rig.connect(), S_OK);
        window = rig.renderer->Window();
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(rig.renderer->OwnWindowRunning());
        EXPECT_TRUE(hx::paint::isWindow(window));
        rig.run();
        rig.frame(0x123456);
    }
    EXPECT_FALSE(hx::paint::isWindow(window));
}
