// The right-hand buttons of the session toolbar before the disconnect: the
// voice-call button (while a call waits or runs), the recording indicator
// (while the session is recorded) and the "more" menu with text chat, the
// voice-call request and the session recording.
#pragma once

#include "desktop/toolbar/remote_toolbar_buttons.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace velmora {

class FFI;

namespace toolbar {

// Whether the recording entries and indicator may be shown at all, and
// whether the more menu offers recording: a running recording is always
// offered (so it can be stopped), a new one only with the permission.
bool recordingButtonHidden(FFI &ffi);
bool recordingOffered(FFI &ffi);

class VoiceCallMenu : public ToolbarSlot {
    Q_OBJECT
public:
    explicit VoiceCallMenu(FFI &ffi, QWidget *parent = nullptr);

private:
    void rebuild();
    QList<QWidget *> callEntries();
    QPointer<FFI> ffi_;
};

class RecordMenu : public ToolbarSlot {
    Q_OBJECT
public:
    explicit RecordMenu(FFI &ffi, QWidget *parent = nullptr);

private:
    void rebuild();
    QPointer<FFI> ffi_;
};

class MoreMenu : public IconSubmenuButton {
    Q_OBJECT
public:
    explicit MoreMenu(FFI &ffi, QWidget *parent = nullptr);
    // Where the chat window starts: 12 px below the button's top-left corner,
    // in its window; none while the button is not laid out on screen.
    std::optional<QPointF> chatStartPosition() const;
    void toggleTextChat();

private:
    QList<QWidget *> children();
    QPointer<FFI> ffi_;
};

} // namespace toolbar
} // namespace velmora
