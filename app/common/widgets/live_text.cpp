/*
 * Keeps the words on widgets current by storing how to make them. liveText shows a text once and
 * hangs a hook with the same recipe on the widget; runRebuildHooks later collects the hooks below
 * a root and runs them. The helpers for keys, tooltips and placeholders end in the first liveText,
 * so show alone decides how a slot maps to a widget type.
 */
#include "common/widgets/live_text.h"

#include "common/ui_services.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>

namespace velmora {
namespace {

// A child of its owner, so it lives exactly as long and is found below the
// window the owner is put into, whenever that happens.
class RebuildHook : public QObject {
    Q_OBJECT
public:
    RebuildHook(QObject *owner, std::function<void()> refresh) : QObject(owner), refresh_(std::move(refresh)) {}
    void run() { refresh_(); }

private:
    std::function<void()> refresh_;
};

// A widget whose type does not fit the text or placeholder slot is left as it is, without an
// error.
void show(QWidget *widget, const QString &text, TextSlot slot) {
    switch (slot) {
    case TextSlot::text:
        if (auto *label = qobject_cast<QLabel *>(widget)) label->setText(text);
        else if (auto *button = qobject_cast<QAbstractButton *>(widget)) button->setText(text);
        break;
    case TextSlot::toolTip:
        widget->setToolTip(text);
        break;
    case TextSlot::placeholder:
        if (auto *field = qobject_cast<QLineEdit *>(widget)) field->setPlaceholderText(text);
        else if (auto *box = qobject_cast<QPlainTextEdit *>(widget)) box->setPlaceholderText(text);
        break;
    }
}

// tr is called inside the closure, so each run asks for the words again. ui is copied because the
// closure outlives the call.
std::function<QString()> translation(const UiServices &ui, const QString &key, const QString &suffix = {}) {
    return [ui, key, suffix] { return ui.tr(key) + suffix; };
}

} // namespace

void onRebuild(QObject *owner, std::function<void()> refresh) { new RebuildHook(owner, std::move(refresh)); }

void liveText(QWidget *widget, std::function<QString()> make, TextSlot slot) {
    show(widget, make(), slot);
    onRebuild(widget, [widget, make = std::move(make), slot] { show(widget, make(), slot); });
}

void liveText(const UiServices &ui, QWidget *widget, const QString &key, const QString &suffix) {
    liveText(widget, translation(ui, key, suffix));
}

void liveToolTip(const UiServices &ui, QWidget *widget, const QString &key) {
    liveText(widget, translation(ui, key), TextSlot::toolTip);
}

void livePlaceholder(const UiServices &ui, QWidget *field, const QString &key) {
    liveText(field, translation(ui, key), TextSlot::placeholder);
}

void runRebuildHooks(QObject *root) {
    // Collected first: a hook may rebuild a view and so drop the hooks below it.
    QList<QPointer<RebuildHook>> hooks;
    // findChildren tells hooks from other children by their meta-object, which is why RebuildHook
    // carries Q_OBJECT.
    for (RebuildHook *h : root->findChildren<RebuildHook *>()) hooks << h;
    for (const QPointer<RebuildHook> &h : hooks)
        if (h) h->run();
}

} // namespace velmora

#include "live_text.moc"
