// What a window shows now, looked up by object name: its toasts and the
// shown one of several widgets of a name (a closed dialog may linger hidden
// for a moment).
#pragma once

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

} // namespace velmora::testing
