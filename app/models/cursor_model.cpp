/*
 * Tracks the remote pointer's position and the peer's cursor shapes, and turns both into what the
 * view shows. A position comes either from local input, mapped through canvas offset, scale and
 * display origin and then sent through the bundle, or from the peer, whose values are stored
 * directly. Shapes arrive as RGBA bytes and go into a small cache of decoded images and a map of
 * data by id; buildCursorOfCache registers them with the window when a key is first needed.
 * Released pixels are fetched again by id and take the same update path. Fetches compare
 * cacheGeneration_ afterwards, so a reply that arrives after clear() is dropped.
 */
#include "models/cursor_model.h"

#include "models/canvas_model.h"
#include "models/session_events.h"

#include <QDebug>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace velmora {

namespace {

// Edges count as inside on all four sides. Unlike QRectF::contains, a zero-size rectangle still
// accepts its own corner.
bool inRect(QPointF p, const QRectF &r) {
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

// Reads the C locale's format, so the decimal separator is a point whatever the user's locale. An
// empty text fails and throws like any other non-number.
double parseDecimal(const QString &text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok) throw std::invalid_argument(("not a decimal number: " + text).toStdString());
    return v;
}

} // namespace

CursorModel::CursorModel(PictureBundleRef parent, PictureWindowContext *window, QObject *owner,
                         std::shared_ptr<UiClock> clock)
    : QObject(owner), parent_(parent), window_(window), clock_(std::move(clock)) {
    // Starts 3000 seconds in the past, so isPeerControlProtected() is false until a peer position
    // sets a real time.
    lastPeerMouse_ = clock_->nowMs() - 3000LL * 1000;
    if (window_) {
        // The window's built-in cursors are made when first shown or painted,
        // not by every bundle: the main window's own bundle never needs them.
        instanceNumber_ = window_->takeCursorInstanceNumber();
    }
}

// ---- position and mapping --------------------------------------------------

double CursorModel::scale() const {
    auto *b = parent_.get();
    auto *c = b ? b->canvasModel() : nullptr;
    // The fallback of 1.0 keeps the divisions in the mapping methods meaningful before a canvas
    // exists.
    return c ? c->scale() : 1.0;
}

// Has no fallback, unlike scale(): without a canvas it throws, and so does updatePan when it gets
// as far as asking for the ratio.
double CursorModel::devicePixelRatio() const {
    auto *b = parent_.get();
    auto *c = b ? b->canvasModel() : nullptr;
    if (!c) throw std::logic_error("CursorModel.devicePixelRatio needs the session");
    return c->devicePixelRatio();
}

// Maps a view point to remote coordinates: canvas offset off, scale undone, display origin added.
// With canvas x 100, scale 0.5 and origin 1920, view x 300 becomes (300 - 100) / 0.5 + 1920 =
// 2320. The adjustment is in view units, so it is subtracted before the division, and it affects y
// alone.
QPointF CursorModel::newPosition(double vx, double vy, double adjust) const {
    auto *b = parent_.get();
    auto *c = b ? b->canvasModel() : nullptr;
    const double cx = c ? c->x() : 0, cy = c ? c->y() : 0;
    const double s = scale();
    return {(vx - cx) / s + displayOriginX_, (vy - cy - adjust) / s + displayOriginY_};
}

// The part of the remote desktop the view covers, found by mapping the view's corner and size
// back. With canvas x -50, scale 2, origin 0 and a view 800 wide, it starts at 25 and is 400 wide.
QRectF CursorModel::getVisibleRect() const {
    auto *b = parent_.get();
    auto *c = b ? b->canvasModel() : nullptr;
    const QSizeF size = c ? c->getSize() : (b ? b->windowViewSize() : QSizeF());
    const double cx = c ? c->x() : 0, cy = c ? c->y() : 0;
    const double s = scale();
    return QRectF(displayOriginX_ - cx / s, displayOriginY_ - cy / s, size.width() / s, size.height() / s);
}

// The point must lie in the visible part and, when the bundle knows the display's rectangle, in
// that too. Without a display rectangle the first test alone decides.
std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF p) const {
    auto *b = parent_.get();
    auto *c = b ? b->canvasModel() : nullptr;
    const QPointF q = newPosition(p.x(), p.y(), c ? c->getAdjustY() : 0);
    if (!inRect(q, getVisibleRect())) return std::nullopt;
    if (b) {
        if (const auto rect = b->displayRect(); rect && !inRect(q, *rect)) return std::nullopt;
    }
    return q;
}

// Returns false for a blocked or outside point and leaves the position alone. Otherwise the
// position is stored and announced before the send is awaited, so the view does not wait for the
// peer.
QCoro::Task<bool> CursorModel::move(double vx, double vy) {
    if (shouldBlock(vx, vy)) {
        blocked_ = true;
        co_return false;
    }
    blocked_ = false;
    const auto q = getRemotePosInRect(QPointF(vx, vy));
    if (!q) co_return false;
    x_ = q->x();
    y_ = q->y();
    emit changed();
    if (auto *b = parent_.get()) co_await b->moveMouse(x_, y_);
    co_return true;
}

// Puts the pointer at the remote point under the view's top left corner. Nothing is sent to the
// peer.
void CursorModel::moveLocal() {
    const QPointF p = newPosition(0, 0, 0);
    x_ = p.x();
    y_ = p.y();
    emit changed();
}

bool CursorModel::shouldBlock(double vx, double vy) const {
    const QPointF p(vx, vy);
    if (blockAll_) return true;
    for (const auto &r : blockRects_)
        if (inRect(p, r)) return true;
    auto *b = parent_.get();
    // The guard rectangle counts in touch mode only; the block rectangles above count in both
    // modes.
    if (b && b->touchMode() && guardRect_ && inRect(p, *guardRect_)) return true;
    return false;
}

void CursorModel::updateDisplayOrigin(double ox, double oy, bool updateCursorPos) {
    displayOriginX_ = ox;
    displayOriginY_ = oy;
    auto *b = parent_.get();
    if (updateCursorPos) {
        // The local position lands one unit inside the display while the peer is sent the origin
        // itself: for origin (1920, 0) the model holds (1921, 1) and moveMouse gets (1920, 0).
        x_ = ox + 1;
        y_ = oy + 1;
        // Runs without being awaited. The reference and coordinates are parameters, not captures,
        // so they are kept in the coroutine's frame after the lambda object is gone.
        if (b)
            [](PictureBundleRef ref, double x, double y) -> QCoro::Task<void> {
                if (auto *bb = ref.get()) co_await bb->moveMouse(x, y);
            }(parent_, ox, oy);
    }
    if (b)
        if (auto *c = b->canvasModel()) c->resetOffset();
    emit changed();
}

void CursorModel::registerEvents(SessionEvents &events) {
    auto cursor = events.registrar(QStringLiteral("cursor"));
    cursor.on("cursor_id", [this](const SessionEvent &e) { handleCursorId(eventTextOr(e.evt, "id")); });
    cursor.on("cursor_position", [this](const SessionEvent &e) {
        return updateCursorPosition(eventTextOr(e.evt, "x"), eventTextOr(e.evt, "y"), e.peerId);
    });
}

QCoro::Task<void> CursorModel::updateCursorPosition(QString xText, QString yText, QString peerId) {
    // Positions in the first two seconds do not count as the peer taking the mouse. Later ones
    // clear gotMouseControl_ and restart the one-second window of isPeerControlProtected().
    if (!isConnIn2Secs()) {
        gotMouseControl_ = false;
        lastPeerMouse_ = clock_->nowMs();
    }
    const double nx = parseDecimal(xText);
    x_ = nx;
    const double ny = parseDecimal(yText);
    y_ = ny;
    Q_UNUSED(peerId);
    if (auto *b = parent_.get()) b->setRemoteCursorMoved(true);
    emit changed();
    co_return;
}

// The first call starts the period, so asking has a side effect; clear() lets it start anew. The
// division drops fractions: 1999 ms gives 1 and is still inside, 2000 ms gives 2 and is not.
bool CursorModel::isConnIn2Secs() {
    const qint64 now = clock_->nowMs();
    if (!firstPositionTime_) {
        firstPositionTime_ = now;
        return true;
    }
    return (now - *firstPositionTime_) / 1000 < 2;
}

bool CursorModel::isPeerControlProtected() const { return clock_->nowMs() - lastPeerMouse_ < 1000; }

QCoro::Task<void> CursorModel::updatePan(QPointF delta, QPointF viewPos, bool touchMode) {
    // The model may be destroyed while a send is awaited, so this pointer is tested before the
    // signal is emitted.
    QPointer<CursorModel> self(this);
    auto *b = parent_.get();
    if (!b || !touchMode) co_return;
    if (!remoteWindowCoords_.empty() && windowRect_) {
        // The window rectangle is divided by the pixel ratio to compare it with viewPos: a width
        // of 1600 at ratio 2 ends at 800.
        const double r = devicePixelRatio();
        const bool inside = viewPos.x() >= 0 && viewPos.x() <= windowRect_->width() / r && viewPos.y() >= 0 &&
                            viewPos.y() <= windowRect_->height() / r;
        if (!inside) {
            if (const auto c = b->findRemoteCoords(viewPos, remoteWindowCoords_)) {
                // The window offset is scaled down by the ratio first, then the canvas scale is
                // undone. With viewPos x 900, offset 1600, ratio 2, scale 0.5 and cursor offset 0,
                // the result is (900 - 800) / 0.5 = 200. x_ and y_ keep their values on this path;
                // only the converted point is sent.
                const double mx = (viewPos.x() - c->relativeOffset.x() / r) / c->canvas.scale + c->cursor.offset.x();
                const double my = (viewPos.y() - c->relativeOffset.y() / r) / c->canvas.scale + c->cursor.offset.y();
                co_await b->moveMouse(mx, my);
                if (self) emit changed();
                co_return;
            }
        }
    }
    const auto d = b->displayRect();
    if (!d) co_return;
    const double s = scale();
    // The delta is in view units: 10 at scale 0.5 moves the pointer by 20 remote units.
    double cx = x_ + delta.x() / s, cy = y_ + delta.y() / s;
    const bool xIn = cx >= d->left() && cx <= d->right();
    const bool yIn = cy >= d->top() && cy <= d->bottom();
    // Gives up only when both axes leave the display. If one stays inside, the other is clamped
    // and the pointer slides along the edge: on a 1920 by 1080 display at the origin, (1930, 500)
    // becomes (1920, 500).
    if (!xIn && !yIn) co_return;
    cx = std::clamp(cx, d->left(), d->right());
    cy = std::clamp(cy, d->top(), d->bottom());
    // The same rule again for the visible part, applied to the point already clamped to the
    // display.
    const QRectF v = getVisibleRect();
    const bool vxIn = cx >= v.left() && cx <= v.right();
    const bool vyIn = cy >= v.top() && cy <= v.bottom();
    if (!vxIn && !vyIn) co_return;
    cx = std::clamp(cx, v.left(), v.right());
    cy = std::clamp(cy, v.top(), v.bottom());
    x_ = cx;
    y_ = cy;
    co_await b->moveMouse(x_, y_);
    if (self) emit changed();
}

void CursorModel::trySetRemoteWindowCoords() {
    // Deferred to the event loop. With this object as the timer's context, the call is dropped if
    // the model is destroyed first.
    QTimer::singleShot(0, this, [this] {
        [](QPointer<CursorModel> self) -> QCoro::Task<void> {
            if (!self) co_return;
            auto *b = self->parent_.get();
            if (!b) co_return;
            // Filled as a local list, so the members keep their old values during the wait and
            // then change together, after the check that the model still exists.
            std::vector<RemoteWindowCoords> list;
            auto frame = co_await b->fillRemoteCoordsAndGetCurFrame(list);
            if (!self) co_return;
            self->remoteWindowCoords_ = std::move(list);
            self->windowRect_ = frame;
        }(QPointer<CursorModel>(this));
    });
}

void CursorModel::clearRemoteWindowCoords() {
    windowRect_.reset();
    remoteWindowCoords_.clear();
}

void CursorModel::clear() {
    x_ = -10000;
    image_ = QImage();
    firstPositionTime_.reset();
    gotMouseControl_ = true;
    disposeImages();
    // The registry may be gone with its window; the keys are forgotten below in either case.
    if (auto *reg = customCursors()) {
        for (const QString &key : registeredKeys_) {
            qDebug().noquote() << "deleting cursor with key " + key;
            reg->deleteCursor(key);
        }
    }
    registeredKeys_.clear();
    shownKey_.reset();
    cursorDataById_.clear();
    registeredIds_.clear();
    switchedAwayIds_.clear();
    currentData_.reset();
    unavailableId_.reset();
    // Makes fetches already under way stale: restorePixels and markUnavailable compare the number
    // they started with and discard the result.
    ++cacheGeneration_;
}

// ---- cursor shapes ---------------------------------------------------------

void CursorModel::setId(const QString &id) {
    // The mark concerns the current id only, so a change of id drops it and a later return to the
    // old id may fetch again.
    if (id != id_) unavailableId_.reset();
    id_ = id;
}

QCoro::Task<void> CursorModel::handleCursorItem(const EventToUI::Cursor &item) {
    // The id is set first so that updateCursorData treats the shape as the current one and not as
    // one switched away from.
    setId(item.id);
    co_await updateCursorData(item.id, double(item.hotx), double(item.hoty), int(item.width), int(item.height),
                              item.colors);
}

void CursorModel::handleCursorId(const QString &id) {
    setId(id);
    updateCursorId();
}

std::shared_ptr<CursorData> CursorModel::cursorData(const QString &id) const {
    auto it = cursorDataById_.find(id);
    return it == cursorDataById_.end() ? nullptr : it->second;
}

// Decodes the bytes and builds the shape's data before touching the caches, so a bad shape leaves
// an earlier entry with the same id in place.
QCoro::Task<void> CursorModel::updateCursorData(const QString &id, double hx, double hy, int w, int h,
                                                const QByteArray &rgba) {
    const int g = cacheGeneration_;
    if (unavailableId_ == id) unavailableId_.reset();
    QImage decoded;
    // The size is the peer's word: compare pixel counts, which cannot overflow.
    if (w > 0 && h > 0 && rgba.size() % 4 == 0 && qint64(rgba.size()) / 4 == qint64(w) * h) {
        // This image only borrows the peer's bytes; the conversion to another format yields one
        // with memory of its own.
        decoded =
            QImage(reinterpret_cast<const uchar *>(rgba.constData()), w, h, qsizetype(w) * 4, QImage::Format_RGBA8888)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (decoded.isNull()) {
        markUnavailable(g, id);
        co_return;
    }
    // Build the shape's data: source pixels and their PNG.
    bool built = false;
    {
        // Needs a deep copy, because CursorData outlives the byte array.
        QImage pixels =
            QImage(reinterpret_cast<const uchar *>(rgba.constData()), w, h, qsizetype(w) * 4, QImage::Format_RGBA8888)
                .copy();
        const QByteArray png = encodePng(decoded);
        bool ok = !png.isEmpty();
        auto *b = parent_.get();
        const QString platform = b ? b->peerPlatform() : QString();
        // For these two platforms the source pixels are read back from the PNG, and a PNG that
        // cannot be read makes the shape unavailable. Other platforms keep the bytes as they came.
        if (ok && (platform == QLatin1String("Linux") || platform == QLatin1String("Windows"))) {
            QImage again = QImage::fromData(png, "PNG");
            if (again.isNull()) {
                qDebug().noquote() << "Unable to decode cursor " + id + " PNG for resizing";
                ok = false;
            } else {
                pixels = again.convertToFormat(QImage::Format_RGBA8888);
            }
        }
        if (ok && cacheGeneration_ == g) {
            cursorDataById_[id] =
                std::make_shared<CursorData>(b ? b->peerId() : peerId_, id, pixels, 1.0, png, hx, hy, w, h);
            built = true;
        }
    }
    if (!built) {
        markUnavailable(g, id);
        co_return;
    }
    QImage oldImage;
    bool hadOld = false;
    // An earlier entry for this id is taken out and the new one goes to the back, so an id appears
    // once and counts as most recently used.
    for (auto it = cachedImages_.begin(); it != cachedImages_.end(); ++it) {
        if (it->id == id) {
            oldImage = it->image;
            hadOld = true;
            cachedImages_.erase(it);
            break;
        }
    }
    cachedImages_.push_back(CachedImage{id, decoded, hx, hy});
    // Equal cache keys mean both share the same pixels, so the image on show was the old version
    // and is replaced. Two null images would also have equal keys, hence the extra test.
    if (hadOld && oldImage.cacheKey() == image_.cacheKey() && !image_.isNull()) image_ = decoded;
    updateCurrentData();
    // A shape that arrives for another id joins the switched-away list at once, which bounds how
    // many such shapes keep their pixels.
    if (id != id_) {
        if (auto d = cursorData(id)) switchedAway(d);
    }
}

// Ignores results from before a clear() and failures of shapes no longer in use.
void CursorModel::markUnavailable(int generation, const QString &id) {
    if (cacheGeneration_ != generation) return;
    if (id == id_) {
        unavailableId_ = id;
        updateCurrentData();
    }
}

// Brings the current data and image in line with id_. The result is false when neither is held,
// which makes updateCursorId start a fetch.
bool CursorModel::updateCurrentData() {
    const std::shared_ptr<CursorData> prev = currentData_;
    const std::shared_ptr<CursorData> d = cursorData(id_);
    // While data is missing but not known to be unavailable, the previous shape stays current, so
    // the cursor does not vanish during a fetch.
    if (d || unavailableId_ == id_) currentData_ = d;
    if (prev && prev != currentData_) switchedAway(prev);
    bool found = false;
    for (auto it = cachedImages_.begin(); it != cachedImages_.end(); ++it) {
        if (it->id == id_) {
            // Copied before the erase, which invalidates the iterator. Moving the entry to the
            // back keeps the list in order of use.
            CachedImage entry = *it;
            cachedImages_.erase(it);
            cachedImages_.push_back(entry);
            image_ = entry.image;
            hotx_ = entry.hotx;
            hoty_ = entry.hoty;
            found = true;
            break;
        }
    }
    if (!found && unavailableId_ == id_) image_ = QImage();
    // Runs after image_ is set, since eviction spares the entry whose image is on show.
    evictImages();
    try {
        emit changed();
    } catch (const std::exception &e) {
        qDebug().noquote() << "WARNING: updateCursorId " + id_ + ", without notifyListeners(). " +
                                  QString::fromUtf8(e.what());
    }
    return found || d;
}

void CursorModel::evictImages() {
    bool show = false;
    if (auto *b = parent_.get()) show = b->showRemoteCursor().value_or(false);
    const int limit = show ? kMaxCachedImagesShown : 1;
    int excess = int(cachedImages_.size()) - limit;
    for (auto it = cachedImages_.begin(); excess > 0 && it != cachedImages_.end();) {
        // The current id and the image on show are passed over without lowering the excess, so the
        // cache can stay above its limit. With limit 1 and entries A, B and C, where C is current
        // and on show, the excess is 2 and A and B go.
        if (it->id == id_ || (!image_.isNull() && it->image.cacheKey() == image_.cacheKey())) {
            ++it;
            continue;
        }
        it = cachedImages_.erase(it);
        --excess;
    }
}

void CursorModel::updateCursorId() {
    if (!updateCurrentData()) restorePixels(id_);
}

const QImage &CursorModel::image() {
    bool cached = false;
    for (const auto &e : cachedImages_)
        if (e.id == id_) cached = true;
    // The decoded image was evicted although the shape is known. The fetch runs on its own, and
    // image_ is returned as it stands.
    if (!cached && cursorData(id_)) restorePixels(id_);
    return image_;
}

void CursorModel::restorePixels(const QString &id) {
    // Skips shapes not in use, shapes known to be unavailable, and ids with a fetch under way, so
    // repeated paints do not start repeated fetches.
    if (id != id_ || unavailableId_ == id || restoringIds_.contains(id)) return;
    restoringIds_.insert(id);
    const int g = cacheGeneration_;
    [](QPointer<CursorModel> self, QString id, int g) -> QCoro::Task<void> {
        try {
            std::optional<CursorShape> shape = co_await self->fetchCursorShape(id);
            if (!self) co_return;
            if (self->cacheGeneration_ == g) {
                if (!shape) {
                    self->markUnavailable(g, id);
                    qDebug().noquote() << "Cursor " + id + " is not kept by the core";
                } else {
                    co_await self->updateCursorData(id, double(shape->hotx), double(shape->hoty), int(shape->width),
                                                    int(shape->height), shape->colors);
                }
            }
        } catch (const std::exception &e) {
            if (self) {
                self->markUnavailable(g, id);
                qDebug().noquote() << "Failed to fetch cursor " + id + ": " + QString::fromUtf8(e.what());
            }
        }
        // Reached after success, failure and a stale reply alike; otherwise the id could not be
        // fetched again.
        if (self) self->restoringIds_.remove(id);
    }(QPointer<CursorModel>(this), id, g);
}

QCoro::Task<std::optional<CursorShape>> CursorModel::fetchCursorShape(const QString &id) {
    auto *b = parent_.get();
    // restorePixels handles this empty result like a shape the core does not keep.
    if (!b) co_return std::nullopt;
    co_return co_await b->cursorShape(id);
}

QString CursorModel::nativeKey(CursorData &data, double scale) {
    const QString key = QString::number(instanceNumber_) + "_" + data.updateGetKey(scale);
    // A key not registered yet takes the id off the registered set, so switchedAway keeps the
    // pixels queued instead of releasing them before this registration.
    if (!registeredKeys_.contains(key)) registeredIds_.remove(data.id);
    return key;
}

void CursorModel::addKey(const QString &key) {
    if (!registeredKeys_.contains(key)) registeredKeys_.append(key);
}

void CursorModel::registered(CursorData &data) {
    registeredIds_.insert(data.id);
    switchedAwayIds_.removeAll(data.id);
    if (data.id != id_) {
        auto d = cursorData(data.id);
        // Compares addresses because a newer version may have replaced the data under this id;
        // only the stored object is released.
        if (d.get() == &data) data.releasePixels();
    }
}

void CursorModel::shown(CursorData &data, const QString &key) {
    // For this id the key is not recorded, so the fallback cursor remains the one shown before it.
    if (data.id != QLatin1String("-2")) shownKey_ = key;
}

// Registered shapes give up their pixels at once. Others queue, newest last, and the 65th pushes
// out the oldest.
void CursorModel::switchedAway(const std::shared_ptr<CursorData> &data) {
    switchedAwayIds_.removeAll(data->id);
    if (registeredIds_.contains(data->id)) {
        data->releasePixels();
        return;
    }
    switchedAwayIds_.append(data->id);
    while (switchedAwayIds_.size() > kMaxSwitchedAway) {
        const QString oldest = switchedAwayIds_.takeFirst();
        // The current shape leaves the queue but keeps its pixels.
        if (oldest == id_) continue;
        if (auto d = cursorData(oldest)) d->releasePixels();
    }
}

void CursorModel::disposeImages() { cachedImages_.clear(); }

QCoro::Task<void> initializeCursorAndCanvas(PictureBundle &bundle) {
    auto *cursor = bundle.cursorModel();
    if (!cursor) co_return;
    const auto rect = bundle.displayRect();
    cursor->updateDisplayOrigin(rect ? rect->left() : 0, rect ? rect->top() : 0, true);
    co_return;
}

namespace {

// The fallback while a shape has no usable pixels: the cursor last recorded by shown(), or none if
// there is none or the window is gone.
std::optional<QCursor> shownCursor(CursorModel &model) {
    if (!model.shownKey() || !model.customCursors()) return std::nullopt;
    return model.customCursors()->cursor(*model.shownKey());
}

} // namespace

std::optional<QCursor> buildCursorOfCache(CursorModel &model, CursorData *data, double scale) {
    if (!data) return shownCursor(model);
    CustomCursorRegistry *registry = model.customCursors();
    if (!registry) return std::nullopt;
    const QString key = model.nativeKey(*data, scale);
    if (!model.registeredKeys().contains(key)) {
        if (!data->data) {
            // The pixels were released after an earlier registration: fetch
            // them again and keep the cursor shown until they are back.
            model.restorePixels(data->id);
            return shownCursor(model);
        }
        qDebug().noquote() << "Register custom cursor with key " + key + " (" + QString::number(data->scaledHotx) +
                                  "," + QString::number(data->scaledHoty) + ")";
        // Must come before registered(), which may release the pixels read here.
        registry->registerCursor(key, *data->data, data->scaledWidth, data->scaledHeight, data->scaledHotx,
                                 data->scaledHoty);
        model.addKey(key);
        model.registered(*data);
    }
    model.shown(*data, key);
    return registry->cursor(key);
}

} // namespace velmora
