// The toolbar's display menu: how the remote screen is shown and sent (view
// style with the custom scale, scroll style with the edge band, image
// quality, codec, virtual displays, cursor and display toggles, privacy
// mode). Every opening reads the session's values anew.
#pragma once

#include "desktop/widgets/remote_toolbar_buttons.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

class FFI;

namespace toolbar {

// A slot of a menu that fills itself when its values arrive; it stays an
// empty box when reading fails (the reason goes to the debug log).
class FutureSlot : public QWidget {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<QList<QWidget *>>()>;
    explicit FutureSlot(Loader load, QWidget *parent = nullptr);
    bool done() const { return done_; }
    void setAnimateIn(bool on) { animateIn_ = on; }

private:
    void fill(const QList<QWidget *> &items);
    bool done_ = false;
    bool animateIn_ = false;
};

class DisplayMenu : public IconSubmenuButton {
    Q_OBJECT
public:
    DisplayMenu(QString id, FFI &ffi, std::function<void(bool)> setFullscreen, QWidget *parent = nullptr);

private:
    QList<QWidget *> children();
    QWidget *viewStyleGroup();
    QWidget *scrollStyleGroup();
    QWidget *privacyGroup();
    QString id_;
    QPointer<FFI> ffi_;
    std::function<void(bool)> setFullscreen_;
};

} // namespace toolbar
} // namespace velmora
