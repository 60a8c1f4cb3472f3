// The session's model of the remote pointer: position, display origin,
// mapping between view and remote coordinates, protection of the remote
// user's control, and the cache of the peer's cursor shapes.
#pragma once

#include "models/cursor_data.h"
#include "models/picture_bundle.h"
#include "models/remote_window_coords.h"
#include "platform/clock.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class SessionEvents;

class CursorModel : public QObject {
    Q_OBJECT
public:
    explicit CursorModel(PictureBundleRef parent, PictureWindowContext *window, QObject *owner = nullptr,
                         std::shared_ptr<UiClock> clock = makeQtUiClock());

    // "cursor_id" and "cursor_position".
    void registerEvents(SessionEvents &events);

    struct CachedImage {
        QString id;
        QImage image;
        double hotx = 0, hoty = 0;
    };

    // ---- position and mapping ----
    double x() const { return x_; }
    double y() const { return y_; }
    QPointF offset() const { return {x_, y_}; }
    double hotx() const { return hotx_; }
    double hoty() const { return hoty_; }
    double displayOriginX() const { return displayOriginX_; }
    double displayOriginY() const { return displayOriginY_; }
    QString peerId() const { return peerId_; }
    void setPeerId(const QString &id) { peerId_ = id; }
    bool gotMouseControl() const { return gotMouseControl_; }
    void setGotMouseControl(bool v) { gotMouseControl_ = v; }
    bool blocked() const { return blocked_; }
    bool guardRectShown() const { return guardRectShown_; }
    const std::optional<QRectF> &windowRect() const { return windowRect_; }
    const std::vector<RemoteWindowCoords> &remoteWindowCoords() const { return remoteWindowCoords_; }

    double scale() const;
    double devicePixelRatio() const;
    QRectF getVisibleRect() const;
    std::optional<QPointF> getRemotePosInRect(QPointF viewPoint) const;
    bool isInRemoteRect(QPointF viewPoint) const { return getRemotePosInRect(viewPoint).has_value(); }
    QCoro::Task<bool> move(double vx, double vy);
    void moveLocal();
    bool shouldBlock(double vx, double vy) const;
    void updateDisplayOrigin(double ox, double oy, bool updateCursorPos = true);
    // "cursor_position" with its "x" and "y" texts; throws for a text that is
    // not a decimal number.
    QCoro::Task<void> updateCursorPosition(QString xText, QString yText, QString peerId);
    bool isConnIn2Secs();
    bool isPeerControlProtected() const;
    QCoro::Task<void> updatePan(QPointF delta, QPointF viewPos, bool touchMode);
    void trySetRemoteWindowCoords();
    void clearRemoteWindowCoords();
    void clear();

    // ---- cursor shapes ----
    // A cursor item of the session stream (the bundle also keeps its id as
    // the last cursor id of its cached peer data).
    QCoro::Task<void> handleCursorItem(const EventToUI::Cursor &item);
    // "cursor_id": the shape in use is one the peer sent before.
    void handleCursorId(const QString &id);
    QString id() const { return id_; }
    void setId(const QString &id);
    QCoro::Task<void> updateCursorData(const QString &id, double hotx, double hoty, int width, int height,
                                       const QByteArray &rgba);
    void updateCursorId();
    // The image of the current shape; fetches the shape again when its
    // decoded image was pushed out of the cache.
    const QImage &image();
    const QImage &currentImage() const { return image_; }
    void restorePixels(const QString &id);
    QCoro::Task<std::optional<CursorShape>> fetchCursorShape(const QString &id);
    QString nativeKey(CursorData &data, double scale);
    void addKey(const QString &key);
    void registered(CursorData &data);
    void shown(CursorData &data, const QString &key);
    void disposeImages();

    CursorData *currentData() const { return currentData_.get(); }
    std::shared_ptr<CursorData> cursorData(const QString &id) const;
    const std::vector<CachedImage> &cachedImages() const { return cachedImages_; }
    const QStringList &registeredKeys() const { return registeredKeys_; }
    const QSet<QString> &registeredIds() const { return registeredIds_; }
    const QStringList &switchedAwayIds() const { return switchedAwayIds_; }
    const std::optional<QString> &shownKey() const { return shownKey_; }
    const std::optional<QString> &unavailableId() const { return unavailableId_; }
    int cacheGeneration() const { return cacheGeneration_; }
    int instanceNumber() const { return instanceNumber_; }
    bool isRestoring(const QString &id) const { return restoringIds_.contains(id); }
    CustomCursorRegistry *customCursors() const { return window_ ? &window_->customCursors() : nullptr; }
    PictureWindowContext *windowContext() const { return window_; }

    static constexpr int kMaxSwitchedAway = 64;
    static constexpr int kMaxCachedImagesShown = 64;

signals:
    void changed();

private:
    QPointF newPosition(double vx, double vy, double adjust) const;
    bool updateCurrentData();
    void switchedAway(const std::shared_ptr<CursorData> &data);
    void markUnavailable(int generation, const QString &id);
    void evictImages();

    PictureBundleRef parent_;
    QPointer<PictureWindowContext> window_;
    std::shared_ptr<UiClock> clock_;

    QImage image_;
    std::vector<CachedImage> cachedImages_; // least recently used first
    std::shared_ptr<CursorData> currentData_;
    std::map<QString, std::shared_ptr<CursorData>> cursorDataById_;
    QStringList registeredKeys_;
    double x_ = -10000, y_ = -10000;
    QString id_ = QStringLiteral("-1");
    double hotx_ = 0, hoty_ = 0;
    double displayOriginX_ = 0, displayOriginY_ = 0;
    std::optional<qint64> firstPositionTime_;
    std::optional<QRectF> windowRect_;
    std::vector<RemoteWindowCoords> remoteWindowCoords_;
    bool gotMouseControl_ = true;
    qint64 lastPeerMouse_ = 0;
    QString peerId_;
    std::optional<QRectF> guardRect_;
    bool guardRectShown_ = false;
    bool blocked_ = false;
    std::vector<QRectF> blockRects_;
    bool blockAll_ = false;
    QSet<QString> restoringIds_;
    int instanceNumber_ = 0;
    QSet<QString> registeredIds_;
    QStringList switchedAwayIds_;
    std::optional<QString> shownKey_;
    std::optional<QString> unavailableId_;
    int cacheGeneration_ = 0;
};

// The cursor's start position at the first frame of a session: the left and
// top of the current display (0, 0 without one).
QCoro::Task<void> initializeCursorAndCanvas(PictureBundle &bundle);

// The cursor to show over the remote view for the given shape at the given
// scale; none means the deferring cursor (the views below decide).
std::optional<QCursor> buildCursorOfCache(CursorModel &model, CursorData *data, double scale);

} // namespace velmora
