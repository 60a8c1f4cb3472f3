// The dialogs a window shows now, as a test finds them.
#pragma once

#include "common/widgets/dialog.h"

#include <QPushButton>
#include <QString>
#include <QWidget>

namespace velmora::testing {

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
