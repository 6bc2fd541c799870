// Puts an image straight on an X window through Qt's own X connection.
//
// For a widget that changes many times a second and paints itself: one
// PutImage request, sent without waiting for anything, in place of Qt's whole
// repaint (region bookkeeping, a painter set up on the backing store, the
// backing store flushed). The request travels in order with Qt's own.
#pragma once

#include <QImage>
#include <QWindow>

namespace zor {

// Sends image (QImage::Format_RGB32, device pixels) to window's top left.
// False, with nothing sent, where it cannot be done that way: no X11 under Qt,
// a screen whose pixels are not 32-bit little-endian 8-8-8 true colour, or an
// image of another format or too big for one request. The caller then paints
// through Qt.
bool PutWindowImage(WId window, const QImage& image);

}  // namespace zor
