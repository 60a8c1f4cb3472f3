/*
 * Turns the session's control entries into menu widgets: children() asks toolbarControls for the
 * records and maps each, in order, to a divider or a button. The constructor gives the base button
 * a callback to children().
 */
#include "desktop/toolbar/control_menu.h"

#include "desktop/toolbar/control_entries.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "models/model.h"

namespace velmora::toolbar {

// The base is constructed before id_ and ffi_, so it may keep the callback but must not call it
// until this constructor's initializers have run.
ControlMenu::ControlMenu(QString id, FFI &ffi, QWidget *parent)
    : IconSubmenuButton(
          &ffi, [this] { return children(); },
          IconSubmenuButtonOptions{QStringLiteral(":/assets/actions.svg"),
                                   {},
                                   32,
                                   std::nullopt,
                                   QStringLiteral("操作"),
                                   entryText(ffi, QStringLiteral("Control Actions"))},
          parent),
      id_(std::move(id)), ffi_(&ffi) {
    setObjectName(QStringLiteral("controlMenu"));
}

QList<QWidget *> ControlMenu::children() {
    QList<QWidget *> out;
    if (!ffi_) return out;
    for (const TTextMenu &e : toolbarControls(this, id_, *ffi_)) {
        if (e.divider) {
            out << new MenuDivider;
            continue;
        }
        QWidget *child = e.child ? e.child() : nullptr;
        auto *item = new MenuButton(e.onPressed, child ? child : menuText(e.label), ffi_, e.trailingIcon);
        if (e.onTrailingPressed) item->setTrailingAction(e.onTrailingPressed);
        out << item;
    }
    return out;
}

} // namespace velmora::toolbar
