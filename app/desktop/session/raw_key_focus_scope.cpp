#include "desktop/session/raw_key_focus_scope.h"

#include "models/input_events.h"
#include "models/input_model.h"

#include <QKeyEvent>

namespace velmora {

namespace {
quint32 keyIdentity(const QKeyEvent &e) {
    return e.nativeScanCode() ? e.nativeScanCode() : quint32(e.key()) | 0x80000000u;
}
} // namespace

RawKeyFocusScope::RawKeyFocusScope(InputModel &input, std::function<void(bool hasFocus)> onFocusChange, QWidget *child,
                                   QWidget *parent)
    : QWidget(parent), input_(input), onFocusChange_(std::move(onFocusChange)), child_(child) {
    setObjectName(QStringLiteral("rawkeyFocusNode"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    if (child_) child_->setParent(this);
}

bool RawKeyFocusScope::event(QEvent *e) {
    switch (e->type()) {
    case QEvent::ShortcutOverride:
        // Claimed here, the key arrives as an ordinary key press instead of
        // firing a shortcut of the window.
        e->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Taken before QWidget::event, which would spend Tab and Backtab on
        // moving the focus.
        handOver(*static_cast<QKeyEvent *>(e));
        return true;
    default:
        return QWidget::event(e);
    }
}

void RawKeyFocusScope::handOver(QKeyEvent &e) {
    e.accept();
    const quint32 id = keyIdentity(e);
    if (e.type() == QEvent::KeyPress) {
        keysDown_.insert(id);
    } else {
        if (!keysDown_.contains(id)) return;
        if (!e.isAutoRepeat()) keysDown_.remove(id);
    }
    if (auto key = keyInputFromEvent(e)) input_.handleKeyEvent(*key);
}

bool RawKeyFocusScope::focusNextPrevChild(bool) { return false; }

void RawKeyFocusScope::focusInEvent(QFocusEvent *e) {
    QWidget::focusInEvent(e);
    if (onFocusChange_) onFocusChange_(true);
}

void RawKeyFocusScope::focusOutEvent(QFocusEvent *e) {
    QWidget::focusOutEvent(e);
    // What was pressed before is released by the capture as it lets go.
    keysDown_.clear();
    if (onFocusChange_) onFocusChange_(false);
}

void RawKeyFocusScope::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    if (child_) child_->setGeometry(rect());
}

} // namespace velmora
