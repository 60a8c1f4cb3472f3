// The page of one camera tab: one camera-view session to one peer. The page
// starts the session and shows the peer's camera as the canvas scales it,
// with the toolbar and the quality monitor. The peer is only watched: the
// pointer over the picture is used here alone (it pans a picture larger
// than the view, a press takes the focus), and no key reaches anybody.
#pragma once

#include "desktop/remote/session_view_page.h"
#include "platform/rx.h"

#include <functional>

namespace velmora {

class AppInstance;
class BlockableOverlayState;
class RawPointerMouseRegion;
class RemoteStatusOverlay;
class RemoteToolbar;
class RemoteView;
class WindowFacility;

class ViewCameraPage : public SessionViewPage {
    Q_OBJECT
public:
    ViewCameraPage(AppInstance &instance, StartArgs args, DesktopTabController *tabController = nullptr,
                   QWidget *parent = nullptr);
    ~ViewCameraPage() override;

    Kind sessionPageKind() const override { return Kind::viewCamera; }
    RemoteToolbar *toolbar() const override { return toolbar_; }
    QWidget *viewArea() const override { return body_; }

    RemoteView *cameraView() const { return view_; }
    RawPointerMouseRegion *pointerRegion() const { return region_; }
    RemoteStatusOverlay *statusOverlay() const { return statusOverlay_; }
    // Takes the focus off the rest of the window; no key handler listens.
    QWidget *focusNode() const { return focusNode_; }
    BlockableOverlayState *overlayState() const { return overlayState_.get(); }
    bool cursorOverImage() const { return cursorOverImage_(); }

    // The toolbar laid over the view, made by the tab host's builder once
    // the page is laid out.
    std::function<RemoteToolbar *(ViewCameraPage &)> toolbarBuilder;

private:
    void onFirstImage();
    void afterFirstLayout();
    void attachWindow(WindowFacility &window);
    void renewOverlayState() override;
    void layoutLayers() override;
    void onPointerEnter();
    void onPointerLeave(QPointF windowPos);
    void takeFocus();

    Rx<bool> cursorOverImage_{false};
    QWidget *focusNode_ = nullptr;
    RemoteView *view_ = nullptr;
    RemoteStatusOverlay *statusOverlay_ = nullptr;
    RemoteToolbar *toolbar_ = nullptr;
};

} // namespace velmora
