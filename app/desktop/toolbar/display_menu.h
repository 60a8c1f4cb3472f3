// The toolbar's display menu: how the remote screen is shown and sent (view
// style with the custom scale, scroll style with the edge band, image
// quality, codec, virtual displays, cursor and display toggles, privacy
// mode). Every opening reads the session's values anew.
#pragma once

#include "common/widgets/small_views.h"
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

// A slot of a menu (the shared FutureSlot) that opens its menu again as it
// fills, so the menu takes the slot's new height.
class MenuSlot : public FutureSlot {
    Q_OBJECT
public:
    explicit MenuSlot(Loader load, QWidget *parent = nullptr);
    // The filled rows grow in instead of appearing at once.
    void setAnimateIn(bool on);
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
