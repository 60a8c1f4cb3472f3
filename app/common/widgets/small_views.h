// Small views several screens share: the home page's logo and powered-by
// line, the app icon, avatars, the error banner and the account's
// network-error view, the preset-password warning, the view that holds local
// input back while a peer controls this machine, unread-message badges,
// radio rows, a slot that fills itself when its future answers, and the
// floating mobile-actions bar.
#pragma once

#include "common/ui_services.h"
#include "common/widgets/draggable.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora {

class VelmoraImpl;

// ---------------------------------------------------------------- pictures

// The home page's logo for the look it is shown in: the first candidate
// that loads, kept per brightness for the life of the view; nothing when
// none does. Fitted into 300 × 60 with 12 units left, right and above.
class Logo : public QWidget {
    Q_OBJECT
public:
    // assetRoot: where the pictures are, our resources unless a test says.
    explicit Logo(QWidget *parent = nullptr, QString assetRoot = QStringLiteral(":/assets/"));
    // The candidate shown now; empty when none loaded.
    QString shownAsset() const { return shown_; }
    const QImage &picture() const { return picture_; }
    // The picture's size at the view's present width: within 300 × 60 and
    // within the width left between the margins.
    QSize shownSize() const { return fitted(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static constexpr int kMaxWidth = 300;
    static constexpr int kMaxHeight = 60;
    static constexpr int kMargin = 12;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(bool dark);
    QString choose(bool dark);
    QSize fitted(int width) const;

    QString assetRoot_;
    std::map<bool, QString> chosen_; // brightness → the candidate that loaded ("" none)
    QString shown_;
    QImage picture_;
};

// The app's icon at size × size: "icon.png", or "icon.svg" when that fails.
QLabel *loadIcon(int size, QWidget *parent = nullptr, const QString &assetRoot = QStringLiteral(":/assets/"));

// ---------------------------------------------------------------- avatars

struct AvatarOptions {
    // Corner radius; half the size (a circle) when none.
    std::optional<double> borderRadius;
    // Shown when there is no picture (and while one is fetched); the view
    // takes it. Without one the view is an empty box of size 0 then.
    QWidget *fallback = nullptr;
    // Times the fetch limit; Qt's timers when none.
    std::shared_ptr<UiClock> clock;
    // An address a peer chose (not our own service's): https only, and no
    // redirect is followed.
    bool peerChosen = false;
};

// An avatar from the account's avatar text: a "data:image/" text decoded
// from its Base64 after the first ",", an https address (or http to a
// loopback host) fetched without credentials, at most 1 MiB in 10 s, with
// redirects only to such addresses. Cropped to cover size × size, round
// corners. Anything else, and any failure, shows the fallback.
class AvatarView : public QWidget {
    Q_OBJECT
public:
    enum class State { fetching, picture, fallback };
    AvatarView(const QString &avatar, int size, AvatarOptions options = {}, QWidget *parent = nullptr);
    ~AvatarView() override;

    State state() const { return state_; }
    // The picture as painted (size × size, before the corners are rounded).
    const QImage &picture() const { return picture_; }
    QWidget *fallback() const { return fallback_; }

    static constexpr qint64 kMaxBytes = 1024 * 1024;
    static constexpr int kFetchLimitMs = 10000;
    static constexpr int kMaxRedirects = 5;

    // Whether an address may be fetched: https, or http to a loopback host.
    static bool fetchable(const QUrl &url);
    // The picture of a "data:image/" text; null when it does not decode.
    static QImage decodeDataImage(const QString &text);

signals:
    // The fetch ended with the picture or the fallback.
    void settled();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void fetch(const QUrl &url, int redirectsLeft);
    void onFinished(QNetworkReply *reply, int redirectsLeft);
    void showPicture(const QImage &image);
    void showFallback();
    void abortFetch();

    int size_;
    AvatarOptions options_;
    State state_ = State::fallback;
    QImage picture_;
    QPointer<QWidget> fallback_;
    QNetworkAccessManager *network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QByteArray received_;
    std::unique_ptr<UiTimer> limit_;
};

AvatarView *buildAvatarView(const QString &avatar, int size, AvatarOptions options = {}, QWidget *parent = nullptr);
// The signed-in account's picture at an address the core resolved, as a
// circle size across; anything the avatar view does not draw leaves an
// empty box of size 0, so the texts beside it start at once.
AvatarView *buildAvatarImage(const QString &url, int size, QWidget *parent = nullptr);

// ---------------------------------------------------------------- notices

// A row on the look's error-banner colour: an information icon, the
// translated error (selectable, also its tooltip) and a close icon that runs
// onClose. Shown only while busy is false and the error is not empty.
QWidget *buildErrorBanner(const UiServices &services, std::function<void()> onClose, Rx<QString> &error, Rx<bool> &busy,
                          QWidget *parent = nullptr);

// What the account's network-error view shows and does.
struct NetworkErrorSource {
    Rx<QString> &networkError;
    Rx<bool> &isServerError;
    std::function<void()> retry;
};

// "network_error_tip" (unless the server answered with an error), a Retry
// button and the error text, selectable, in red.
QWidget *netWorkErrorView(const UiServices &services, NetworkErrorSource source, QWidget *parent = nullptr);

// The translated "powered_by_me" line that opens the product's home page
// (kProductHomePage);
// an empty box when the build-in option "hide-powered-by-me" is "Y".
QWidget *loadPowered(const UiServices &services, VelmoraImpl &core, QWidget *parent = nullptr);

// The "Security Alert" box while the core reports a preset password and the
// build-in option "remove-preset-password-warning" is exactly "N"; a spinner
// while the core is asked, "Error: " and the error when asking fails.
class PresetPasswordWarning : public QWidget {
    Q_OBJECT
public:
    PresetPasswordWarning(const UiServices &services, VelmoraImpl &core, QWidget *parent = nullptr);
    enum class State { asking, warning, error, nothing };
    State state() const { return state_; }

signals:
    void answered();

private:
    void show(State state, const QString &error = {});

    UiServices services_;
    State state_ = State::asking;
};

QWidget *buildPresetPasswordWarning(const UiServices &services, VelmoraImpl &core, QWidget *parent = nullptr);

// ---------------------------------------------------------------- holding local input back

// Takes every pointer and key event over what it covers while it is shown
// (Tab included, so the keyboard cannot walk below it); painted in the veil
// colour, clear unless one is set.
class InputShield : public QWidget {
    Q_OBJECT
public:
    explicit InputShield(QWidget *parent);
    void setVeil(QColor veil);
    QColor veil() const { return veil_; }

protected:
    bool event(QEvent *e) override;
    bool focusNextPrevChild(bool) override { return false; }
    void paintEvent(QPaintEvent *event) override;

private:
    QColor veil_ = Qt::transparent;
};

// The child, with every pointer event taken and the keyboard kept away
// from it while blocked. With a veil colour, that colour covers it then.
class PreventMouseKey : public QWidget {
    Q_OBJECT
public:
    explicit PreventMouseKey(QWidget *child, QWidget *parent = nullptr);
    void setBlocked(bool blocked);
    bool blocked() const { return blocked_; }
    void setVeil(QColor veil);
    QWidget *child() const { return child_; }
    // The layer that takes the input while blocked.
    InputShield *shield() const { return shield_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *child_;
    InputShield *shield_;
    bool blocked_ = false;
};

PreventMouseKey *preventMouseKeyBuilder(bool block, QWidget *child, QWidget *parent = nullptr);

// Holds local input back from the child while a peer's mouse is in use:
// entering the view asks shouldBeBlocked (with the check), leaving clears
// blocked; with the mask, black at 50 % covers the child while blocked.
class RemoteBlock : public QWidget {
    Q_OBJECT
public:
    using Check = std::function<QCoro::Task<bool>()>;
    // Without a core (a window not bound to one) nothing is ever blocked.
    RemoteBlock(Rx<bool> &blocked, QWidget *child, bool mask, Check use, VelmoraImpl *core,
                std::shared_ptr<UiClock> clock, QWidget *parent = nullptr);

    // Asks again whether to block (the pointer entered, the app resumed).
    void recheck();
    void setClock(std::shared_ptr<UiClock> clock) { clock_ = std::move(clock); }
    PreventMouseKey *prevent() const { return prevent_; }
    bool masked() const;

protected:
    bool event(QEvent *event) override;

private:
    void follow(bool blocked);
    QCoro::Task<void> check(int generation);

    Rx<bool> &blocked_;
    int generation_ = 0; // counts the pointer's leavings
    bool mask_;
    Check use_;
    VelmoraImpl *core_;
    std::shared_ptr<UiClock> clock_;
    PreventMouseKey *prevent_;
};

RemoteBlock *buildRemoteBlock(Rx<bool> &blocked, QWidget *child, bool mask, RemoteBlock::Check use, VelmoraImpl *core,
                              std::shared_ptr<UiClock> clock, QWidget *parent = nullptr);

// ---------------------------------------------------------------- counters and small controls

// A red circle of size × size with the count in white; hidden below 1 (no
// count counts as 0). Follows the count.
class UnreadBadge : public QWidget {
    Q_OBJECT
public:
    UnreadBadge(Rx<int> *count, int size, int fontSize, QWidget *parent = nullptr);
    QString text() const;
    int fontSize() const { return fontSize_; }
    static inline const QColor kColor{0xFFF44336};

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    QPointer<QObject> countOwner_;
    Rx<int> *count_;
    int fontSize_;
    int shown_ = 0;
};

UnreadBadge *unreadMessageCountBuilder(Rx<int> *count, int size = 16, int fontSize = 10, QWidget *parent = nullptr);

// The icon (a chat bubble when none) with a 12 × 12 badge at its top right.
QWidget *unreadTopRightBuilder(Rx<int> *count, QIcon icon = {}, QWidget *parent = nullptr);

// A compact radio row: the title, the radio control at the end.
QWidget *radioRow(QWidget *title, bool selected, std::function<void()> onSelected, bool dense,
                  QWidget *parent = nullptr);
template <typename T> QWidget *getRadio(QWidget *title, T value, T groupValue, std::function<void(T)> onChanged,
                                        bool dense = true, QWidget *parent = nullptr) {
    return radioRow(
        title, value == groupValue,
        [onChanged = std::move(onChanged), value] {
            if (onChanged) onChanged(value);
        },
        dense, parent);
}

// A box that fills itself with the views its loader answers; it stays an
// empty box when loading fails (the reason goes to the debug log).
class FutureSlot : public QWidget {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<QList<QWidget *>>()>;
    explicit FutureSlot(Loader load, QWidget *parent = nullptr);
    bool done() const { return done_; }
    // The filled views grow in over this many milliseconds (0: at once).
    void setGrowIn(int ms) { growInMs_ = ms; }

signals:
    // The views are in (and again at every step of growing in).
    void filled();

private:
    void fill(const QList<QWidget *> &items);
    bool done_ = false;
    int growInMs_ = 0;
};

// The builder's view of the future's value once it has one.
template <typename T> FutureSlot *futureBuilder(QCoro::Task<T> future, std::function<QWidget *(const T &)> builder,
                                                QWidget *parent = nullptr) {
    auto shared = std::make_shared<QCoro::Task<T>>(std::move(future));
    return new FutureSlot(
        [shared, builder = std::move(builder)]() -> QCoro::Task<QList<QWidget *>> {
            const T value = co_await std::move(*shared);
            QList<QWidget *> out;
            if (QWidget *w = builder(value)) out << w;
            co_return out;
        },
        parent);
}

// ---------------------------------------------------------------- mobile actions

// What the bar acts on: the session's canvas scale, the window's remembered
// position of the bar and the peer's navigation keys.
struct MobileActionsTarget {
    double canvasScale = 1;
    DraggableKeyPosition *position = nullptr;
    std::function<void()> onBack, onHome, onApps;
};

// Twice the canvas scale, but at least 0.85.
double mobileActionsScale(double canvasScale);

// The session's floating back/home/apps bar over the overlay, at the
// remembered position (first placed centred near the bottom, else kept
// inside the window); its hide button runs hide.
DraggableMobileActions *makeMobileActionsOverlayEntry(std::function<void()> hide, MobileActionsTarget target,
                                                      QWidget *overlay);

} // namespace velmora
