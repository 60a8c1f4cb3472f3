// Windows that fit the screen they open on: a frame moved and shrunk into a
// screen's free area, with the window manager's decoration counted.
#pragma once

#include "common/screens.h"

#include <QMarginsF>

class QWidget;

namespace velmora {

// A window's frame (outer top-left, content size) moved and shrunk, as little
// as it takes, so that the window with its decoration lies within the visible
// frame of the screen it overlaps most (the first screen when it overlaps
// none). Without screens the frame is kept.
QRectF fitIntoScreens(const QRectF &frame, const QList<ScreenInfo> &screens, const QMarginsF &decoration = {});

// The window manager's frame around a shown window (none while hidden).
QMarginsF decorationOf(const QWidget *window);

} // namespace velmora
