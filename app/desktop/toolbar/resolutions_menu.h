// The display menu's "Resolution" submenu: the peer's supported resolutions
// of the current display, its original size, the local main display's size
// and, for a virtual display, a typed size. A change is followed 3 s later by
// fitting the window to the new remote size.
#pragma once

#include "models/peer_info.h"
#include "platform/clock.h"

#include <QPointer>

#include <QString>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QWidget;

namespace velmora {

class FFI;
class ScreenAdjustor;

// The local main display's size from the core's JSON text {"w", "h"}; none
// for an empty text, and (the reason in error) for one that does not read.
std::optional<Resolution> parseMainDisplay(const QString &text, QString *error = nullptr);

class ResolutionsMenuState : public std::enable_shared_from_this<ResolutionsMenuState> {
public:
    ResolutionsMenuState(QString id, FFI &ffi, std::shared_ptr<ScreenAdjustor> adjustor,
                         std::shared_ptr<UiClock> clock = makeQtUiClock());
    // The submenu, or none when it does not apply.
    QWidget *build();
    // Looks up the local resolution once (after the first build); true when
    // the open menu should show it at once (the Wayland road).
    bool lookUpLocalResolution();
    void onChanged(const std::optional<QString> &value);
    QCoro::Task<void> changeResolution(int width, int height);

    const QString &groupValue() const { return groupValue_; }
    const std::optional<Resolution> &localResolution() const { return localResolution_; }
    QString customWidth() const { return customWidth_.value_or(QString()); }
    QString customHeight() const { return customHeight_.value_or(QString()); }
    void setCustomSize(const QString &width, const QString &height);

private:
    std::optional<QRectF> scaledRect() const;
    std::optional<Resolution> bestFitResolution() const;
    bool isRemoteResolutionFitLocal() const;
    void setGroupValue();
    void ensureCustomFields();
    QWidget *customLabel();

    QString id_;
    QPointer<FFI> ffi_;
    std::shared_ptr<ScreenAdjustor> adjustor_;
    std::shared_ptr<UiClock> clock_;
    QString groupValue_;
    std::optional<Resolution> localResolution_;
    std::optional<QString> customWidth_, customHeight_;
    bool localLookedUp_ = false;
    // The pending re-fit checks of changes made; they go with the menu.
    std::vector<std::unique_ptr<UiTimer>> readjustTimers_;
};

} // namespace velmora
