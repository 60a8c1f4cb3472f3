// The toolbar's display menu: how the remote screen is shown and sent (view
// style with the custom scale, scroll style with the edge band, image
// quality, codec, virtual displays, cursor and display toggles, privacy
// mode). Every opening reads the session's values anew.
#pragma once

#include "desktop/toolbar/remote_toolbar_buttons.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace velmora {

class FFI;
class ResolutionsMenuState;
class ScreenAdjustor;
class UiClock;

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
    // The clock times the re-adjustment after a resolution change.
    DisplayMenu(QString id, FFI &ffi, std::function<void(bool)> setFullscreen, QWidget *parent = nullptr,
                std::shared_ptr<UiClock> clock = {});
    ~DisplayMenu() override;
    ScreenAdjustor &screenAdjustor();
    ResolutionsMenuState *resolutions() const { return resolutions_.get(); }

private:
    QList<QWidget *> children();
    QWidget *viewStyleGroup();
    QWidget *scrollStyleGroup();
    QWidget *privacyGroup();
    QString id_;
    QPointer<FFI> ffi_;
    std::function<void(bool)> setFullscreen_;
    std::shared_ptr<UiClock> clock_;
    std::shared_ptr<ScreenAdjustor> screenAdjustor_;
    std::shared_ptr<ResolutionsMenuState> resolutions_;
    // Whether the last build showed the custom-scale row: only its coming grows in.
    bool customRowShown_ = false;
};

} // namespace toolbar
} // namespace velmora
