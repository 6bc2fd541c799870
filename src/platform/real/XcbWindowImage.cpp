#include "platform/real/XcbWindowImage.h"

#include <xcb/xcb.h>

#include <QGuiApplication>

namespace zor {
namespace {

// The X11 side of Qt, as Qt holds it; null under any other platform.
xcb_connection_t* QtConnection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Whether an RGB32 QImage is, byte for byte, what the screen's windows hold:
// depth 24 stored in 32 bits, least significant byte first, red in the high
// byte. Qt gives an opaque window the screen's default visual.
bool SameLayout(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool format = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == 24) format = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    if (!format) return false;
    // Qt connects to the default screen; its number is not kept here, so every
    // screen of the display must agree.
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
        if (s.data->root_depth != 24) return false;
        bool trueColour = false;
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == s.data->root_visual)
                    trueColour = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000 &&
                                 v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
        if (!trueColour) return false;
    }
    return true;
}

// What the puts on one connection need, found out once: whether the screen
// holds pixels as an RGB32 image does, and one graphics context for all of
// them (they need nothing of it but its defaults, and a context fits any
// drawable of the same root and depth). Kept per connection (of a connection
// that went, nothing is freed), so a widget that changes all day neither
// walks the server's visuals each time nor uses up the client's resource ids.
struct Drawing {
    xcb_connection_t* connection = nullptr;
    bool sameLayout = false;
    xcb_gcontext_t gc = 0;
};

const Drawing& DrawingFor(xcb_connection_t* c, xcb_drawable_t drawable) {
    static Drawing drawing;
    if (drawing.connection != c) {
        drawing = Drawing{c, SameLayout(c), 0};
        if (drawing.sameLayout) {
            drawing.gc = xcb_generate_id(c);
            xcb_create_gc(c, drawing.gc, drawable, 0, nullptr);
        }
    }
    return drawing;
}

}  // namespace

bool PutWindowImage(WId window, const QImage& image) {
    if (window == 0 || image.format() != QImage::Format_RGB32 || image.isNull()) return false;
    xcb_connection_t* c = QtConnection();
    if (!c || xcb_connection_has_error(c) != 0) return false;
    // The core request's limit (length counted in 4-byte units, 16 bits): no
    // BIG-REQUESTS needed, and this widget's images are a few kilobytes.
    constexpr qsizetype kLargest = 65535 * 4 - 64;
    if (image.sizeInBytes() > kLargest || image.bytesPerLine() != image.width() * 4) return false;
    const auto drawable = static_cast<xcb_drawable_t>(window);
    const Drawing& drawing = DrawingFor(c, drawable);
    if (!drawing.sameLayout) return false;
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, drawing.gc, static_cast<uint16_t>(image.width()),
                  static_cast<uint16_t>(image.height()), 0, 0, 0, 24, static_cast<uint32_t>(image.sizeInBytes()),
                  image.constBits());
    xcb_flush(c);
    return true;
}

}  // namespace zor
