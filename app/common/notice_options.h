// How a message box or a toast is shown: the options the models choose and
// the UI kit draws.
#pragma once

#include "platform/clock.h"

#include <QColor>
#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

struct MsgBoxOptions {
    // Reconnects the session (its id, and whether through the relay).
    std::function<void(const QString &sessionId, bool forceRelay)> reconnect;
    std::optional<int> reconnectTimeout; // seconds
    std::function<void()> onSubmit;
    std::optional<int> submitTimeout; // seconds
};

struct ToastOptions {
    int durationMs = 3000;
    // A turning busy indicator instead of the text.
    bool busy = false;
    // A click takes the toast away; otherwise the mouse passes through it.
    bool clickCloses = false;
    // Takes away the toast the window shows, so that one notice stands at a time.
    bool replace = false;
    // Drawn in red.
    bool error = false;
    // The colour of the toast itself (when not an error); the look's when none.
    QColor fill{};
    // From -1 to 1 on each axis (0, 0.8: centred, low).
    QPointF alignment{0.0, 0.8};
    // The colour of the text; the look's toast colour when none.
    QColor textColor{};
    // The clock the toast's time runs on; the window's when none.
    std::shared_ptr<UiClock> clock{};
};

} // namespace velmora
