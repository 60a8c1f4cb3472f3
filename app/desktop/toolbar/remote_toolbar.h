// The floating toolbar of one remote session tab, laid over the remote
// image: its buttons in a fixed order, docked at a place along one edge of
// the page, collapsible to a small handle, hidden by itself a few seconds
// after the user starts working in the image (unless pinned), dragged by
// its handle's grip to a new place, which is kept per peer.
#pragma once

#include "common/debouncer.h"
#include "common/ui_services.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/toolbar/remote_toolbar_docking.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QPixmap>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;

namespace velmora {

class AppInstance;
class ToolbarDragLayer;
class Debouncer;
class FFI;
class ToolbarState;
class RemoteToolbar;

// What the page hands its toolbar.
struct RemoteToolbarConfig {
    QString id; // the peer id of the tab
    FFI *ffi = nullptr;
    std::shared_ptr<ToolbarState> state;
    // The page calls the registered callback with true when the pointer
    // enters the remote image and false when it leaves.
    std::function<void(const QString &key, std::function<void(bool)> callback)> registerPointerOverImage;
    std::function<void(const QString &key)> removePointerOverImage;
    // The end-of-connection question before a disconnect; true when the user
    // cancelled. None: no question.
    std::function<QCoro::Task<bool>()> closeCancelled;
    // The page's keyboard recovery (the keyboard menu's recovery entry) and
    // the grab re-assert the game-mode control runs before it acts.
    std::function<void()> recoverKeyboard;
    std::function<void()> reassertKeyboardGrab;
    std::shared_ptr<UiClock> clock = makeQtUiClock();
};

// The handle: a grip to drag the toolbar, the full-screen switch and the
// collapse switch, on a small strip beside the bar (or alone when collapsed).
class DraggableShowHide : public QWidget {
    Q_OBJECT
public:
    DraggableShowHide(RemoteToolbar &toolbar, ToolbarEdge edge, bool multiEdge, QWidget *parent = nullptr);

    QWidget *grip() const { return grip_; }
    QWidget *fullscreenButton() const { return fullscreenButton_; }
    QWidget *collapseButton() const { return collapseButton_; }
    double dragLeft() const { return dragLeft_; }
    double dragRight() const { return dragRight_; }

    // The drag, driven by the grip's mouse events (positions in the
    // toolbar's coordinates).
    void pointerDown(QPointF pos);
    void dragStart();
    void dragUpdate(QPointF pos);
    void dragEnd();

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    void ensureDragGrabOffset(QPointF pos);
    void resetDragTracking();
    double readDragBound(const char *key, double fallback);

    RemoteToolbar &toolbar_;
    ToolbarEdge edge_;
    bool multiEdge_;
    QWidget *grip_ = nullptr;
    QWidget *fullscreenButton_ = nullptr;
    QWidget *collapseButton_ = nullptr;
    double dragLeft_ = 0.0;
    double dragRight_ = 1.0;
    std::optional<QPointF> pointerDownPos_;
    std::optional<QPointF> grabOffset_;
    std::optional<double> grabDistance_;
    std::optional<QSizeF> dragToolbarSize_;
};

class RemoteToolbar : public QWidget, public toolbar::ToolbarLook {
    Q_OBJECT
public:
    RemoteToolbar(AppInstance &app, RemoteToolbarConfig config, QWidget *parent = nullptr);
    ~RemoteToolbar() override;

    // The page built its toolbar layer again (new peer information, ...):
    // the docking is checked again after the next frame.
    void updateConfiguration();

    ToolbarState &state() const { return *config_.state; }
    const RemoteToolbarConfig &config() const { return config_; }
    FFI *ffi() const { return ffi_; }
    AppInstance &app() const { return app_; }
    // Menus of the bar draw their border in the window's toolbar border colour.
    QColor menuBorder() const override;
    QString sessionIdText() const;

    Rx<double> fraction{0.5};
    Rx<ToolbarEdge> edge{ToolbarEdge::top};
    Rx<bool> dragging{false};
    Rx<std::optional<ToolbarEdge>> previewEdge;
    Rx<std::optional<double>> previewFraction;
    Rx<std::optional<QSizeF>> measuredSize;
    Rx<bool> multiEdge{false};
    Rx<bool> ready{false};

    bool pointerOverImage() const { return pointerOverImage_; }
    bool shown() const { return isVisible(); }
    bool labelsShown() const { return labels_; }
    // Translation and the disconnect of this toolbar's window.
    const UiServices &ui() const { return ui_; }
    // The bar and handle as laid out now (the measured box), its bar and handle.
    QWidget *content() const { return content_; }
    QWidget *bar() const { return bar_; }
    DraggableShowHide *handle() const { return handle_; }

    // Restarts the 5-second countdown after which an unpinned toolbar collapses.
    void triggerAutoHide();
    void setFullscreen(bool on);
    void markToolbarDragEpoch() { ++dragEpoch_; }
    void syncDockingOptionsAfterDragIfNeeded();
    QCoro::Task<void> syncDockingOptions(bool force);
    // A drag's start (the content stops painting, the dragged copy appears)
    // and end (placement and content back).
    void beginDragImage(const QPixmap &handleImage, QPointF grabInHandle, QPointF pos, bool freeMove);
    void moveDragImage(QPointF pos);
    void endDragImage();
    // Applies a placement the user chose and remembers it for the session.
    void commitPlacement(ToolbarEdge e, double f, bool multiEdgeAtHandle);

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct BuildKey {
        bool collapse = false;
        ToolbarEdge edge = ToolbarEdge::top;
        bool multiEdge = false;
        bool labels = false;
        QString platform;
        bool remoteDesktop = true;
        bool operator==(const BuildKey &) const = default;
    };
    QCoro::Task<void> start(bool force);
    void deferDockingOptionsSync();
    void refresh();
    void rebuildContent(const BuildKey &key);
    QWidget *buildToolbar(bool horizontal);
    void place();
    void debouncerHideProc();
    void onCloseMenu();

    AppInstance &app_;
    RemoteToolbarConfig config_;
    QPointer<FFI> ffi_;
    UiServices ui_;
    QString registrationKey_;
    std::unique_ptr<Debouncer> debouncerHide_;
    bool pointerOverImage_ = false;
    bool syncPending_ = false;
    int syncGeneration_ = 0;
    int dragEpoch_ = 0;
    bool labels_ = false;
    std::optional<BuildKey> built_;
    QWidget *content_ = nullptr;
    QWidget *bar_ = nullptr;
    DraggableShowHide *handle_ = nullptr;
    ToolbarDragLayer *dragLayer_ = nullptr;
    QPointF dragGrab_;
    QPointF dragStartPos_;
    bool freeMove_ = true;
    QGraphicsOpacityEffect *ghostEffect_ = nullptr;
};

} // namespace velmora
