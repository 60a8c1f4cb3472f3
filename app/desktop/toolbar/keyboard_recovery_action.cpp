/*
 * Builds the menu entry for regaining keyboard input, either as a working action or as an inert
 * line that gives the reason. The public constructor reads readiness, keyboard permission and
 * view-only from the session, lets keyboardRecoveryEntry turn them into a text and a flag, and
 * delegates to the private constructor, which makes the button from that result.
 */
#include "desktop/toolbar/keyboard_recovery_action.h"

#include "common/widgets/svg_icon.h"
#include "models/model.h"

#include <QHBoxLayout>
#include <QLabel>

namespace velmora {

namespace {

// An outlined keyboard.
const QByteArray kKeyboardOutlineIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M20 7v10H4V7h16m0-2H4c-1.1 0-1.99.9-1.99 2L2 17c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V7c0-1.1-.9-2-2-2zm-9 3h2v2h-2zm0 3h2v2h-2zM8 8h2v2H8zm0 3h2v2H8zm-3 0h2v2H5zm0-3h2v2H5zm3 6h8v2H8zm6-3h2v2h-2zm0-3h2v2h-2zm3 3h2v2h-2zm0-3h2v2h-2z"/></svg>)");

bool sessionReady(FFI &ffi) {
    const FfiModel &m = ffi.ffiModel();
    return m.pi.infoReceived && !m.waitingForImage();
}

QWidget *entryFace(const QString &text, const QColor &color) {
    auto *face = new QWidget;
    auto *row = new QHBoxLayout(face);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *icon = new QLabel(face);
    icon->setPixmap(svgIcon(kKeyboardOutlineIcon, color).pixmap(QSize(18, 18), face->devicePixelRatioF()));
    row->addWidget(icon);
    auto *label = new QLabel(text, face);
    label->setObjectName(QStringLiteral("keyboardRecoveryText"));
    row->addWidget(label, 1);
    return face;
}

} // namespace

// The order of the checks decides which reason wins: (true, false, true) reports the missing
// permission, not the view-only mode.
KeyboardRecoveryEntry keyboardRecoveryEntry(bool ready, bool keyboardAllowed, bool viewOnly) {
    if (!ready) return {QStringLiteral("連線完成後才能恢復鍵盤輸入"), false};
    if (!keyboardAllowed) return {QStringLiteral("被控端未開放鍵盤權限"), false};
    if (viewOnly) return {QStringLiteral("目前為唯讀模式，請先關閉唯讀"), false};
    return {QStringLiteral("恢復鍵盤輸入"), true};
}

KeyboardRecoveryAction::KeyboardRecoveryAction(FFI &ffi, std::function<void()> recover, QWidget *parent)
    : KeyboardRecoveryAction(
          ffi, keyboardRecoveryEntry(sessionReady(ffi), ffi.ffiModel().keyboard(), ffi.ffiModel().viewOnly),
          std::move(recover), parent) {}

// A disabled entry hands the base an empty callback, so recover is dropped. The base is
// initialised before entry_, so enabled and text are read before entry is moved from. The icon
// takes its colour from the parent's palette, or a fixed grey without one, because this widget is
// still under construction.
KeyboardRecoveryAction::KeyboardRecoveryAction(FFI &ffi, KeyboardRecoveryEntry entry, std::function<void()> recover,
                                               QWidget *parent)
    : MenuButton(entry.enabled ? std::move(recover) : std::function<void()>{},
                 entryFace(entry.text, parent ? parent->palette().color(QPalette::Text) : QColor(0x55, 0x55, 0x55)),
                 &ffi, {}, parent),
      entry_(std::move(entry)) {
    setObjectName(QStringLiteral("keyboardRecovery"));
}

} // namespace velmora
