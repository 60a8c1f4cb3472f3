// The toolbar's keyboard menu of a remote desktop: keyboard recovery, the
// keyboard mode, the local keyboard type, the input source, view-only and
// the own cursor, the keyboard toggles, the trackpad speed and an Android
// peer's phone buttons. Every opening reads the session's values anew.
#pragma once

#include "desktop/toolbar/remote_toolbar_buttons.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class FFI;

namespace toolbar {

// One keyboard mode as the menu lists it: its key and the English label key.
struct InputModeMenu {
    const char *key;
    const char *label;
};
inline constexpr InputModeMenu kInputModes[] = {
    {"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};

// The input sources of the core's JSON list as [key, label] pairs; none when
// the text is empty, no list or lists fewer than two (an undecodable text is
// logged).
std::optional<QList<std::pair<QString, QString>>> parseInputSources(const QString &text);

class KeyboardMenu : public IconSubmenuButton {
    Q_OBJECT
public:
    // Without a recovery callback the menu has no recovery entry.
    KeyboardMenu(QString id, FFI &ffi, std::function<void()> recoverKeyboard, QWidget *parent = nullptr);

private:
    QList<QWidget *> children();
    QWidget *keyboardModeGroup();
    QList<QWidget *> localKeyboardTypeGroup();
    QList<QWidget *> inputSourceGroup();
    QList<QWidget *> viewModeGroup();
    QList<QWidget *> phoneButtons();
    // The button shows while the peer allows the keyboard or recovery is offered.
    void followPermission();

    QString id_;
    QPointer<FFI> ffi_;
    std::function<void()> recoverKeyboard_;
};

} // namespace toolbar
} // namespace velmora
