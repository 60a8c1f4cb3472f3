#include "common/widgets/small_views.h"

#include "common/build_facts.h"
#include "common/small_functions.h"
#include "common/theme.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/live_text.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/spinner.h"
#include "common/widgets/svg_icon.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"

#include <QApplication>
#include <QDebug>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QImageReader>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

const QByteArray kInfoSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 15h-2v-6h2v6zm0-8h-2V7h2v2z"/></svg>)";
const QByteArray kCloseSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 6l12 12M18 6L6 18" stroke="currentColor" stroke-width="2.2" stroke-linecap="round"/></svg>)";
const QByteArray kChatSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M4 4h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H8l-4 4V6a2 2 0 0 1 2-2z"/></svg>)";

const QColor kErrorRed(0xFFF95151);

QImage readPicture(const QString &path) {
    QImageReader reader(path);
    return reader.read();
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// ---------------------------------------------------------------- pictures

Logo::Logo(QWidget *parent, QString assetRoot) : QWidget(parent), assetRoot_(std::move(assetRoot)) {
    setObjectName(QStringLiteral("homeLogo"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    followPaletteDarkness(this, [this](bool dark) { follow(dark); });
}

QSize Logo::fitted(int width) const {
    if (picture_.isNull()) return {};
    const int room = std::min(kMaxWidth, width - 2 * kMargin);
    if (room <= 0) return {};
    return picture_.size().scaled(QSize(room, kMaxHeight), Qt::KeepAspectRatio).boundedTo(picture_.size());
}

int Logo::heightForWidth(int width) const {
    const QSize s = fitted(width);
    return s.isEmpty() ? 0 : kMargin + s.height();
}

QSize Logo::sizeHint() const {
    const int w = kMaxWidth + 2 * kMargin;
    return {w, heightForWidth(w)};
}

QSize Logo::minimumSizeHint() const { return {0, 0}; }

void Logo::paintEvent(QPaintEvent *) {
    const QSize s = shownSize();
    if (s.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(kMargin, kMargin), s), picture_);
}

QString Logo::choose(bool dark) {
    if (auto it = chosen_.find(dark); it != chosen_.end()) return it->second;
    const QStringList candidates = dark ? QStringList{QStringLiteral("logo_dark.png"), QStringLiteral("logo.png")}
                                        : QStringList{QStringLiteral("logo_light.png"), QStringLiteral("logo.png")};
    QString found;
    for (const QString &name : candidates) {
        // A candidate that does not load is passed over.
        if (!readPicture(assetRoot_ + name).isNull()) {
            found = name;
            break;
        }
    }
    chosen_[dark] = found;
    return found;
}

void Logo::follow(bool dark) {
    shown_ = choose(dark);
    // A picture that cannot be painted leaves an empty box.
    picture_ = shown_.isEmpty() ? QImage() : readPicture(assetRoot_ + shown_);
    updateGeometry();
    update();
}

QLabel *loadIcon(int size, QWidget *parent, const QString &assetRoot) {
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("appIcon"));
    label->setFixedSize(size, size);
    const qreal dpr = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    QPixmap pixmap;
    const QImage png = readPicture(assetRoot + QStringLiteral("icon.png"));
    if (!png.isNull()) {
        QImage scaled = png.scaled(QSize(size, size) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        pixmap = QPixmap::fromImage(scaled);
        label->setProperty("asset", QStringLiteral("icon.png"));
    } else {
        pixmap = QIcon(assetRoot + QStringLiteral("icon.svg")).pixmap(QSize(size, size), dpr);
        label->setProperty("asset", QStringLiteral("icon.svg"));
    }
    label->setPixmap(pixmap);
    return label;
}

// ---------------------------------------------------------------- avatars

bool AvatarView::fetchable(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QImage AvatarView::decodeDataImage(const QString &text) {
    // The Base64 begins after the first "," (not counting the first character).
    const qsizetype comma = text.indexOf(QLatin1Char(','), 1);
    if (comma < 0) return {};
    auto decoded =
        QByteArray::fromBase64Encoding(text.mid(comma + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    return QImage::fromData(*decoded);
}

AvatarView::AvatarView(const QString &avatar, int size, AvatarOptions options, QWidget *parent)
    : QWidget(parent), size_(size), options_(std::move(options)), fallback_(options_.fallback) {
    setObjectName(QStringLiteral("avatarView"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    if (fallback_) {
        fallback_->setParent(this);
        l->addWidget(fallback_);
    }
    const QString text = avatar.trimmed();
    if (text.startsWith(QLatin1String("data:image/"))) {
        const QImage image = decodeDataImage(text);
        if (image.isNull()) showFallback();
        else showPicture(image);
        return;
    }
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
        const QUrl url(text);
        if (!fetchable(url) || (options_.peerChosen && url.scheme().toLower() != QLatin1String("https"))) {
            showFallback();
            return;
        }
        state_ = State::fetching;
        // While the picture comes the fallback stands in, or the box it will fill.
        if (fallback_) fallback_->show();
        else setFixedSize(size_, size_);
        if (!options_.clock) options_.clock = makeQtUiClock();
        limit_ = options_.clock->createTimer(true);
        limit_->onTimeout = [this] {
            qDebug().noquote() << QStringLiteral("Failed to load the avatar: no answer within ") +
                                      QString::number(kFetchLimitMs / 1000) + QStringLiteral(" s");
            abortFetch();
            showFallback();
        };
        limit_->start(kFetchLimitMs);
        network_ = new QNetworkAccessManager(this);
        fetch(url, options_.peerChosen ? 0 : kMaxRedirects);
        return;
    }
    showFallback();
}

AvatarView::~AvatarView() {
    if (limit_) limit_->stop();
    abortFetch();
}

void AvatarView::fetch(const QUrl &url, int redirectsLeft) {
    QNetworkRequest request(url);
    // Every hop is checked here, so none is followed by Qt; no credentials
    // and no cookies of ours go with the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    received_.clear();
    QNetworkReply *reply = network_->get(request);
    reply_ = reply;
    auto tooLarge = [this, reply] {
        qDebug().noquote() << QStringLiteral("Failed to load the avatar: larger than 1 MiB");
        if (reply_ == reply) {
            abortFetch();
            showFallback();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kMaxBytes) tooLarge();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, tooLarge] {
        if (reply_ != reply) return;
        received_ += reply->read(kMaxBytes + 1 - received_.size());
        if (received_.size() > kMaxBytes) tooLarge();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, redirectsLeft] { onFinished(reply, redirectsLeft); });
}

void AvatarView::onFinished(QNetworkReply *reply, int redirectsLeft) {
    reply->deleteLater();
    if (reply_ != reply || state_ != State::fetching) return;
    reply_ = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << QStringLiteral("Failed to load the avatar: ") + reply->errorString();
        showFallback();
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400) {
        const QUrl next = reply->url().resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
        if (redirectsLeft <= 0 || !fetchable(next)) {
            qDebug().noquote() << QStringLiteral("Failed to load the avatar: a redirect that is not followed");
            showFallback();
            return;
        }
        fetch(next, redirectsLeft - 1);
        return;
    }
    received_ += reply->read(kMaxBytes + 1 - received_.size());
    const QImage image = received_.size() > kMaxBytes ? QImage() : QImage::fromData(received_);
    received_.clear();
    if (image.isNull()) {
        qDebug().noquote() << QStringLiteral("Failed to load the avatar: not a picture");
        showFallback();
        return;
    }
    showPicture(image);
}

void AvatarView::abortFetch() {
    if (!reply_) return;
    QNetworkReply *reply = reply_;
    reply_ = nullptr;
    reply->abort();
}

void AvatarView::showPicture(const QImage &image) {
    if (limit_) limit_->stop();
    // Cover: the shorter side fills the box, the longer one is cut evenly.
    const QImage scaled = image.scaled(QSize(size_, size_), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    picture_ = scaled.copy((scaled.width() - size_) / 2, (scaled.height() - size_) / 2, size_, size_)
                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    state_ = State::picture;
    if (fallback_) fallback_->hide();
    setFixedSize(size_, size_);
    update();
    emit settled();
}

void AvatarView::showFallback() {
    if (limit_) limit_->stop();
    picture_ = QImage();
    state_ = State::fallback;
    if (fallback_) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        fallback_->show();
    } else {
        setFixedSize(0, 0);
    }
    update();
    emit settled();
}

void AvatarView::paintEvent(QPaintEvent *) {
    if (state_ != State::picture || picture_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double radius = options_.borderRadius.value_or(size_ / 2.0);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size_, size_), radius, radius);
    p.setClipPath(clip);
    p.drawImage(QRectF(0, 0, size_, size_), picture_);
}

AvatarView *buildAvatarView(const QString &avatar, int size, AvatarOptions options, QWidget *parent) {
    return new AvatarView(avatar, size, std::move(options), parent);
}

AvatarView *buildAvatarImage(const QString &url, int size, QWidget *parent) {
    return buildAvatarView(url, size, {}, parent);
}

// ---------------------------------------------------------------- notices

QWidget *buildErrorBanner(const UiServices &services, std::function<void()> onClose, Rx<QString> &error, Rx<bool> &busy,
                          QWidget *parent) {
    auto *outer = new QWidget(parent);
    outer->setObjectName(QStringLiteral("errorBanner"));
    auto *outerColumn = new QVBoxLayout(outer);
    outerColumn->setContentsMargins(0, 0, 0, 14);
    auto *bar = new QWidget(outer);
    bar->setObjectName(QStringLiteral("errorBannerBar"));
    bar->setAutoFillBackground(true);
    outerColumn->addWidget(bar);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    auto *icon = new QLabel(bar);
    icon->setContentsMargins(4, 4, 4, 4);
    row->addWidget(icon);
    auto *text = new QLabel(bar);
    text->setObjectName(QStringLiteral("errorBannerText"));
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setContentsMargins(0, 2, 0, 2);
    row->addWidget(text);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("errorBannerClose"));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; margin: 4px 9px 4px 9px; }"));
    QObject::connect(close, &QToolButton::clicked, outer, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
    row->addWidget(close);
    row->addStretch(1);
    followPaletteDarkness(bar, [bar, icon, close](bool dark) {
        QPalette pal = bar->palette();
        pal.setColor(QPalette::Window,
                     (dark ? ColorThemeExtension::dark() : ColorThemeExtension::light()).errorBannerBackground);
        bar->setPalette(pal);
        icon->setPixmap(svgPixmap(kInfoSvg, kErrorRed, 16, bar->devicePixelRatioF()));
        close->setIcon(svgIcon(kCloseSvg, bar->palette().color(QPalette::WindowText)));
    });
    const UiServices words = services;
    auto refresh = [outer, text, words, &error, &busy] {
        const QString shown = words.tr(error());
        text->setText(shown);
        text->setToolTip(shown);
        outer->setVisible(!busy() && !error().isEmpty());
    };
    error.subscribe(outer, [refresh](const QString &) { refresh(); });
    busy.subscribe(outer, [refresh](bool) { refresh(); });
    refresh();
    return outer;
}

QWidget *netWorkErrorView(const UiServices &services, NetworkErrorSource source, QWidget *parent) {
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("networkErrorView"));
    auto *column = new QVBoxLayout(view);
    column->setAlignment(Qt::AlignCenter);
    auto *tip = new QLabel(view);
    tip->setObjectName(QStringLiteral("networkErrorTip"));
    tip->setWordWrap(true);
    tip->setAlignment(Qt::AlignCenter);
    liveText(services, tip, QStringLiteral("network_error_tip"));
    column->addWidget(tip, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *retry = dialogButton(services, QStringLiteral("Retry"), source.retry, {}, view);
    retry->setObjectName(QStringLiteral("networkErrorRetry"));
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *error = new QLabel(view);
    error->setObjectName(QStringLiteral("networkErrorText"));
    error->setTextFormat(Qt::PlainText);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error->setWordWrap(true);
    error->setAlignment(Qt::AlignCenter);
    QFont f = error->font();
    f.setPixelSize(11);
    error->setFont(f);
    error->setStyleSheet(QStringLiteral("color: #F95151;"));
    column->addWidget(error, 0, Qt::AlignHCenter);
    Rx<QString> *text = &source.networkError;
    Rx<bool> *serverError = &source.isServerError;
    auto refresh = [tip, error, text, serverError] {
        tip->setVisible(!(*serverError)());
        error->setText((*text)());
    };
    text->subscribe(view, [refresh](const QString &) { refresh(); });
    serverError->subscribe(view, [refresh](bool) { refresh(); });
    refresh();
    return view;
}

QWidget *loadPowered(const UiServices &services, VelmoraImpl &core, QWidget *parent) {
    if (core.mainGetBuildinOption(QStringLiteral("hide-powered-by-me")) == QLatin1String("Y")) {
        auto *empty = new QWidget(parent);
        empty->setObjectName(QStringLiteral("poweredByHidden"));
        empty->setFixedSize(0, 0);
        return empty;
    }
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("poweredBy"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 6, 0, 0);
    auto *line = new QLabel(box);
    line->setObjectName(QStringLiteral("poweredByLine"));
    QFont f = line->font();
    f.setPixelSize(9);
    f.setUnderline(true);
    line->setFont(f);
    line->setCursor(Qt::PointingHandCursor);
    // Clipped, not wrapped, when the pane is too narrow.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->setMinimumWidth(0);
    line->setTextFormat(Qt::PlainText);
    liveText(services, line, QStringLiteral("powered_by_me"));
    followPaletteDarkness(line, [line](bool) {
        QPalette pal = line->palette();
        pal.setColor(QPalette::WindowText, withAlpha(pal.color(QPalette::WindowText), 0.5));
        line->setPalette(pal);
    });
    column->addWidget(line);
    const UiServices s = services;
    class Clicks : public QObject {
    public:
        Clicks(UiServices services, QObject *parent) : QObject(parent), services_(std::move(services)) {}
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() != QEvent::MouseButtonRelease) return false;
            if (static_cast<QMouseEvent *>(e)->button() != Qt::LeftButton) return false;
            openHttpUrl(services_, kProductHomePage);
            return true;
        }

    private:
        UiServices services_;
    };
    line->installEventFilter(new Clicks(s, line));
    return box;
}

PresetPasswordWarning::PresetPasswordWarning(const UiServices &services, VelmoraImpl &core, QWidget *parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("presetPasswordWarning"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new Spinner(this);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto ask = [](QPointer<PresetPasswordWarning> self, VelmoraImpl &core) -> QCoro::Task<void> {
        try {
            auto asked = core.isPresetPassword();
            const bool preset = co_await asked;
            if (!self) co_return;
            // Unset, the warning stays away: only an explicit "N" keeps it.
            const bool shown = preset && core.mainGetBuildinOption(QStringLiteral("remove-preset-password-warning")) ==
                                             QLatin1String("N");
            self->show(shown ? State::warning : State::nothing);
        } catch (const std::exception &e) {
            if (self) self->show(State::error, QString::fromUtf8(e.what()));
        }
    };
    runDetached(ask(this, core), QStringLiteral("Failed to ask for a preset password: "));
}

void PresetPasswordWarning::show(State state, const QString &error) {
    state_ = state;
    auto *column = static_cast<QVBoxLayout *>(layout());
    while (QLayoutItem *item = column->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (state == State::error) {
        auto *text = new QLabel(QStringLiteral("Error: ") + error, this);
        text->setObjectName(QStringLiteral("presetPasswordError"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        column->addWidget(text);
    } else if (state == State::warning) {
        auto *box = new QWidget(this);
        box->setObjectName(QStringLiteral("presetPasswordBox"));
        box->setAutoFillBackground(true);
        QPalette pal = box->palette();
        pal.setColor(QPalette::Window, QColor(0xFFFFEB3B));
        box->setPalette(pal);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(8, 8, 8, 8);
        inner->setSpacing(0);
        auto *title = new QLabel(box);
        title->setObjectName(QStringLiteral("presetPasswordTitle"));
        liveText(services_, title, QStringLiteral("Security Alert"));
        QFont tf = title->font();
        tf.setPixelSize(18);
        tf.setBold(true);
        title->setFont(tf);
        title->setStyleSheet(QStringLiteral("color: #F44336;"));
        inner->addWidget(title);
        inner->addSpacing(8);
        auto *text = new QLabel(box);
        text->setObjectName(QStringLiteral("presetPasswordText"));
        text->setWordWrap(true);
        liveText(services_, text, QStringLiteral("preset_password_warning"));
        text->setStyleSheet(QStringLiteral("color: #F44336;"));
        inner->addWidget(text);
        column->addWidget(box);
    }
    emit answered();
}

QWidget *buildPresetPasswordWarning(const UiServices &services, VelmoraImpl &core, QWidget *parent) {
    return new PresetPasswordWarning(services, core, parent);
}

// ---------------------------------------------------------------- holding local input back

InputShield::InputShield(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("inputShield"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void InputShield::setVeil(QColor veil) {
    veil_ = veil;
    update();
}

bool InputShield::event(QEvent *e) {
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
        e->accept();
        return true;
    default:
        return QWidget::event(e);
    }
}

void InputShield::paintEvent(QPaintEvent *) {
    if (veil_.alpha() == 0) return;
    QPainter p(this);
    p.fillRect(rect(), veil_);
}

PreventMouseKey::PreventMouseKey(QWidget *child, QWidget *parent)
    : QWidget(parent), child_(child), shield_(new InputShield(this)) {
    setObjectName(QStringLiteral("preventMouseKey"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child_);
}

void PreventMouseKey::setBlocked(bool blocked) {
    blocked_ = blocked;
    shield_->setGeometry(rect());
    shield_->setVisible(blocked);
    if (blocked) {
        shield_->raise();
        // Keys typed meanwhile land on the shield, not on a field below.
        if (QWidget *focused = QApplication::focusWidget(); focused && child_->isAncestorOf(focused))
            shield_->setFocus(Qt::OtherFocusReason);
    }
    shield_->update();
}

void PreventMouseKey::setVeil(QColor veil) { shield_->setVeil(veil); }

void PreventMouseKey::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    shield_->setGeometry(rect());
}

PreventMouseKey *preventMouseKeyBuilder(bool block, QWidget *child, QWidget *parent) {
    auto *view = new PreventMouseKey(child, parent);
    view->setBlocked(block);
    return view;
}

RemoteBlock::RemoteBlock(Rx<bool> &blocked, QWidget *child, bool mask, Check use, VelmoraImpl *core,
                         std::shared_ptr<UiClock> clock, QWidget *parent)
    : QWidget(parent), blocked_(blocked), mask_(mask), use_(std::move(use)), core_(core), clock_(std::move(clock)),
      prevent_(new PreventMouseKey(child, this)) {
    setObjectName(QStringLiteral("remoteBlock"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(prevent_);
    if (mask_) prevent_->setVeil(QColor(0, 0, 0, 128));
    blocked_.subscribe(this, [this](bool b) { follow(b); });
    follow(blocked_());
}

bool RemoteBlock::masked() const { return mask_ && prevent_->blocked(); }

void RemoteBlock::follow(bool blocked) { prevent_->setBlocked(blocked); }

void RemoteBlock::recheck() {
    if (!core_) return;
    if (!clock_) clock_ = makeQtUiClock();
    runDetached(check(generation_), QStringLiteral("Failed to check the local input: "));
}

QCoro::Task<void> RemoteBlock::check(int generation) {
    QPointer<RemoteBlock> self(this);
    // The answer lands on blocked only when the pointer has not left
    // meanwhile: a check still running as it leaves must not block again.
    Rx<bool> answer{blocked_()};
    co_await shouldBeBlocked(answer, use_, *core_, clock_, this);
    if (self && generation == generation_) blocked_.set(answer());
}

bool RemoteBlock::event(QEvent *event) {
    if (event->type() == QEvent::Enter) recheck();
    else if (event->type() == QEvent::Leave) {
        ++generation_;
        blocked_.set(false);
    }
    return QWidget::event(event);
}

RemoteBlock *buildRemoteBlock(Rx<bool> &blocked, QWidget *child, bool mask, RemoteBlock::Check use, VelmoraImpl *core,
                              std::shared_ptr<UiClock> clock, QWidget *parent) {
    return new RemoteBlock(blocked, child, mask, std::move(use), core, std::move(clock), parent);
}

// ---------------------------------------------------------------- counters and small controls

UnreadBadge::UnreadBadge(Rx<int> *count, int size, int fontSize, QWidget *parent)
    : QWidget(parent), count_(count), fontSize_(fontSize) {
    setObjectName(QStringLiteral("unreadBadge"));
    setFixedSize(size, size);
    if (count_) count_->subscribe(this, [this](int) { follow(); });
    follow();
}

QString UnreadBadge::text() const { return QString::number(shown_); }

void UnreadBadge::follow() {
    shown_ = count_ ? (*count_)() : 0;
    setVisible(shown_ >= 1);
    update();
}

void UnreadBadge::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kColor);
    p.drawEllipse(QRectF(rect()));
    QFont f = font();
    f.setPixelSize(fontSize_);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

UnreadBadge *unreadMessageCountBuilder(Rx<int> *count, int size, int fontSize, QWidget *parent) {
    return new UnreadBadge(count, size, fontSize, parent);
}

QWidget *unreadTopRightBuilder(Rx<int> *count, QIcon icon, QWidget *parent) {
    constexpr int kIcon = 24, kBadge = 12;
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("unreadTopRight"));
    box->setFixedSize(kIcon + kBadge / 2, kIcon + kBadge / 2);
    auto *picture = new QLabel(box);
    picture->setGeometry(0, kBadge / 2, kIcon, kIcon);
    if (icon.isNull()) {
        followPaletteDarkness(picture, [picture](bool dark) {
            picture->setPixmap(svgPixmap(kChatSvg, dark ? QColor(0xFFD0D0D0) : QColor(0xFF505050), kIcon,
                                         picture->devicePixelRatioF()));
        });
    } else {
        picture->setPixmap(icon.pixmap(QSize(kIcon, kIcon)));
    }
    auto *badge = unreadMessageCountBuilder(count, kBadge, 8, box);
    badge->move(kIcon + kBadge / 2 - kBadge, 0);
    badge->raise();
    return box;
}

QWidget *radioRow(QWidget *title, bool selected, std::function<void()> onSelected, bool dense, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("radioRow"));
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(dense ? 4 : 12, dense ? 0 : 4, dense ? 4 : 12, dense ? 0 : 4);
    if (title) l->addWidget(title, 1);
    auto *radio = new QRadioButton(row);
    radio->setObjectName(QStringLiteral("radioRowControl"));
    radio->setChecked(selected);
    // Exclusive by the group value, not by Qt: each row stands alone.
    radio->setAutoExclusive(false);
    QObject::connect(radio, &QRadioButton::clicked, row, [radio, selected, onSelected = std::move(onSelected)] {
        radio->setChecked(selected);
        if (!selected && onSelected) onSelected();
    });
    l->addWidget(radio, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

FutureSlot::FutureSlot(Loader load, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("futureSlot"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto run = [](QPointer<FutureSlot> self, Loader loader) -> QCoro::Task<void> {
        QList<QWidget *> items;
        try {
            auto t = loader();
            items = co_await std::move(t);
        } catch (const std::exception &e) {
            qDebug().noquote() << QString::fromUtf8(e.what());
        }
        if (!self) {
            qDeleteAll(items);
            co_return;
        }
        self->fill(items);
    };
    runDetached(run(QPointer<FutureSlot>(this), std::move(load)), QString());
}

void FutureSlot::fill(const QList<QWidget *> &items) {
    done_ = true;
    for (QWidget *w : items) layout()->addWidget(w);
    if (growInMs_ > 0 && !items.isEmpty()) {
        // The row grows in, easing out.
        setMaximumHeight(0);
        auto *grow = new QPropertyAnimation(this, "maximumHeight", this);
        grow->setDuration(growInMs_);
        grow->setStartValue(0);
        grow->setEndValue(sizeHint().height());
        grow->setEasingCurve(QEasingCurve::OutCubic);
        connect(grow, &QPropertyAnimation::valueChanged, this, [this] { emit filled(); });
        connect(grow, &QPropertyAnimation::finished, this, [this] { setMaximumHeight(QWIDGETSIZE_MAX); });
        grow->start(QAbstractAnimation::DeleteWhenStopped);
    }
    emit filled();
}

// ---------------------------------------------------------------- mobile actions

double mobileActionsScale(double canvasScale) { return std::max(2 * canvasScale, 0.85); }

DraggableMobileActions *makeMobileActionsOverlayEntry(std::function<void()> hide, MobileActionsTarget target,
                                                      QWidget *overlay) {
    constexpr double kWidth = 200, kHeight = 45;
    if (!target.position) throw std::logic_error("the mobile-actions bar needs its position");
    const double scale = mobileActionsScale(target.canvasScale);
    DraggableKeyPosition &position = *target.position;
    const QSize window = overlay->size();
    if (position.isInvalid())
        position.update(QPointF((window.width() - kWidth * scale) / 2, window.height() - 125 * scale));
    else position.tryAdjust(kWidth, kHeight, scale, window);
    DraggableMobileActions::Actions actions{std::move(target.onBack), std::move(target.onHome),
                                            std::move(target.onApps), std::move(hide)};
    return new DraggableMobileActions(scale, position, std::move(actions), overlay, kWidth, kHeight);
}

} // namespace velmora
