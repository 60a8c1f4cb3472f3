/*
 * Turns keys pressed on a list into a search text. The event filter takes each printable key press
 * and hands its text to the buffer, which starts a new text, extends the old one or reports a
 * repeat; the filter then calls onNext_ or onSearch_ with the whole buffered text.
 */
#include "common/widgets/list_search.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace velmora {

TimeoutStringBuffer::TimeoutStringBuffer(std::shared_ptr<UiClock> clock)
    : clock_(std::move(clock)), lastInput_(clock_->nowMs()) {}

ListSearchAction TimeoutStringBuffer::input(const QString &typed) {
    const QString text = typed.toLower();
    const qint64 now = clock_->nowMs();
    ListSearchAction action = ListSearchAction::search;
    // At exactly 1500 ms the letters still belong together. Typing "a" then "b" quickly gives
    // "ab"; "a" then "a" keeps "a" and yields next.
    if (now - lastInput_ > 1500) buffer_ = text;
    else if (text == buffer_) action = ListSearchAction::next;
    else buffer_ += text;
    lastInput_ = now;
    return action;
}

ListSearchActionListener::ListSearchActionListener(QWidget *listView, std::shared_ptr<UiClock> clock,
                                                   std::function<void(QString)> onNext,
                                                   std::function<void(QString)> onSearch)
    : QObject(listView), buffer_(std::move(clock)), onNext_(std::move(onNext)), onSearch_(std::move(onSearch)) {
    listView->installEventFilter(this);
    if (listView->focusPolicy() == Qt::NoFocus) listView->setFocusPolicy(Qt::StrongFocus);
    // Key presses reach the widget that has the focus, so a visible list takes it now and a hidden
    // one on its Show event.
    if (listView->isVisible()) listView->setFocus(Qt::OtherFocusReason);
}

bool ListSearchActionListener::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Show) {
        static_cast<QWidget *>(watched)->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto *e = static_cast<QKeyEvent *>(event);
    const QString text = e->text();
    if (text.isEmpty() || !text.at(0).isPrint() || (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    if (buffer_.input(text) == ListSearchAction::next) {
        if (onNext_) onNext_(buffer_.buffer());
    } else if (onSearch_) {
        onSearch_(buffer_.buffer());
    }
    return true;
}

} // namespace velmora
