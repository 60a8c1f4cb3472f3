// Rounded, translucent top-level popups. A compositing manager blends their
// transparent corners with what lies behind; without one (plain X11 desktops)
// those corners would show as black squares, so there the popup is given a
// rounded window shape instead.
#pragma once

#include <QtGlobal>

#include <optional>

class QWidget;

namespace velmora {

// Whether the screen blends translucent windows. Under X11 that is whether a
// compositing manager holds the _NET_WM_CM_S<screen> selection; other
// platforms always composite.
bool screenComposites();

// Tests decide the answer of screenComposites(); nullopt asks the screen again.
void overrideScreenCompositesForTesting(std::optional<bool> composites);

// Makes `popup` (a top-level with Qt::WA_TranslucentBackground) keep rounded
// corners of `radius` whether or not the screen composites: each time it is
// shown it asks, and without compositing a rounded mask that follows its size
// cuts the corners away.
void keepRoundedCorners(QWidget *popup, qreal radius);

} // namespace velmora
