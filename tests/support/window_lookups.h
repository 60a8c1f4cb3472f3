// What a window shows now, as a test finds it: its toasts, the shown one of
// several widgets of a name (a closed dialog may linger hidden for a moment)
// and its dialogs.
#pragma once

#include "common/widgets/dialog_frame.h"

#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace velmora::testing {

// The texts of the toasts not dismissed yet, oldest first.
inline QStringList shownToasts(QWidget &window) {
    QStringList out;
    for (QWidget *t : window.findChildren<QWidget *>(QStringLiteral("toast")))
        if (!t->property("dismissed").toBool()) out << t->property("text").toString();
    return out;
}

inline void dismissToasts(QWidget &window) {
    for (QWidget *t : window.findChildren<QWidget *>(QStringLiteral("toast"))) t->setProperty("dismissed", true);
}

template <typename W = QPushButton> W *shownChild(QWidget &window, const char *name) {
    for (W *w : window.findChildren<W *>(QString::fromLatin1(name)))
        if (w->isVisible()) return w;
    return nullptr;
}

// The dialog on top of the shown ones under root (the last one opened).
inline CustomAlertDialog *shownDialog(QWidget *root) {
    CustomAlertDialog *last = nullptr;
    for (auto *d : root->findChildren<CustomAlertDialog *>())
        if (d->isVisible()) last = d;
    return last;
}

// The first shown dialog under root that holds a child named childName.
inline CustomAlertDialog *shownDialogWith(QWidget *root, const QString &childName) {
    for (auto *d : root->findChildren<CustomAlertDialog *>())
        if (d->isVisible() && d->findChild<QWidget *>(childName)) return d;
    return nullptr;
}

// The shown button of the top dialog whose text starts with label.
inline QPushButton *shownDialogButton(QWidget *root, const QString &label) {
    if (auto *d = shownDialog(root))
        for (auto *b : d->findChildren<QPushButton *>())
            if (b->isVisible() && b->text().startsWith(label)) return b;
    return nullptr;
}

} // namespace velmora::testing
