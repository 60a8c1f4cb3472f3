/*
 * Offers the remote display's sizes as a submenu and carries a pick through to the core. build
 * decides from the model whether a submenu applies and which optional rows it has; a callback
 * given to the button then makes the rows. A picked radio value goes to onChanged, which records
 * it, reads a size from it and runs changeResolution, while the original and fit-local rows call
 * changeResolution directly. A finished change starts a timer that may resize the window through
 * the ScreenAdjustor. The fit-local row needs lookUpLocalResolution to have found a size before
 * build runs.
 */
#include "desktop/toolbar/resolutions_menu.h"

#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/toolbar/screen_adjustor.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

constexpr int kReadjustDelayMs = 3000;

QString sizeText(int w, int h) { return QString::number(w) + QLatin1Char('x') + QString::number(h); }

// A whole number that fits an int, from JSON.
std::optional<int> wholeNumber(const nlohmann::json &v) {
    // JSON text such as 1920.0 parses as a float and is refused, although its value is whole.
    // Accepted values run from 0 to 1048576 (1 << 20), which also keeps the cast to int in range.
    if (v.is_number_integer()) {
        const auto n = v.get<long long>();
        if (n >= 0 && n <= 1 << 20) return int(n);
    }
    return std::nullopt;
}

QLineEdit *sizeField(const QString &text, const QString &name) {
    auto *field = new QLineEdit(text);
    field->setObjectName(name);
    field->setFrame(false);
    field->setFixedWidth(42);
    field->setMaxLength(4);
    // The pattern accepts an empty text, so the field can be cleared; readers of the field must
    // expect that. The validator is a child of the field and is deleted with it.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,4}")), field));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    return field;
}

} // namespace

std::optional<Resolution> parseMainDisplay(const QString &text, QString *error) {
    if (text.isEmpty()) return std::nullopt;
    // With exceptions turned off, broken text comes back as a discarded value, which is tested
    // below.
    const auto j = nlohmann::json::parse(text.toStdString(), nullptr, false);
    auto fail = [&](const char *why) -> std::optional<Resolution> {
        if (error) *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    if (j.is_discarded() || !j.is_object()) return fail("not a JSON object");
    // An object that lacks w or h gives no size but also sets no error, so lookUpLocalResolution
    // logs nothing for it.
    if (!j.contains("w") || !j.contains("h")) return std::nullopt;
    const auto w = wholeNumber(j["w"]), h = wholeNumber(j["h"]);
    if (!w || !h) return fail("the size is no whole number");
    return Resolution{*w, *h};
}

ResolutionsMenuState::ResolutionsMenuState(QString id, FFI &ffi, std::shared_ptr<ScreenAdjustor> adjustor,
                                           std::shared_ptr<UiClock> clock)
    : id_(std::move(id)), ffi_(&ffi), adjustor_(std::move(adjustor)), clock_(std::move(clock)) {}

// Divides the display's rectangle by its scale, so 3840 x 2160 at scale 2 becomes 1920 x 1080. The
// top left corner is not scaled. Callers cut the sides to int before they compare or print them.
std::optional<QRectF> ResolutionsMenuState::scaledRect() const {
    if (!ffi_ || !ffi_->ffiModel().rect) return std::nullopt;
    const FfiModel &m = ffi_->ffiModel();
    const double scale = m.pi.scaleOfDisplay(m.pi.currentDisplay);
    const QRectF r = *m.rect;
    return QRectF(r.topLeft(), QSizeF(r.width() / scale, r.height() / scale));
}

// A virtual display can take the local size as it is. Another display gets it only when the peer
// lists exactly that size; a near match gives none.
std::optional<Resolution> ResolutionsMenuState::bestFitResolution() const {
    if (!localResolution_ || !ffi_) return std::nullopt;
    if (ffi_->ffiModel().isVirtualDisplayResolution()) return localResolution_;
    for (const Resolution &r : ffi_->ffiModel().pi.resolutions)
        if (r == *localResolution_) return r;
    return std::nullopt;
}

// Also true when the local size is unknown or cannot be offered, since build uses the answer to
// leave out the fit-local row. With a local size of 1920 x 1080 on offer and a remote of 1280 x
// 720 it is false, and the row shows.
bool ResolutionsMenuState::isRemoteResolutionFitLocal() const {
    if (!localResolution_) return true;
    const auto best = bestFitResolution();
    if (!best) return true;
    const auto rect = scaledRect();
    return rect && best->width == int(rect->width()) && best->height == int(rect->height());
}

void ResolutionsMenuState::setGroupValue() {
    if (!ffi_) return;
    const int display = ffi_->ffiModel().pi.currentDisplay;
    if (display == kAllDisplayValue) return;
    // Only a recorded "custom" is taken over. For other records the mark comes from the display's
    // actual size, so it stays right when the size was changed by some other means. Without a
    // rectangle the value is "0x0".
    const auto last = ffi_->instance().stateGlobal().getLastResolutionGroupValue(id_, display);
    if (last == std::optional<QString>(QStringLiteral("custom"))) {
        groupValue_ = QStringLiteral("custom");
        return;
    }
    const auto rect = scaledRect();
    groupValue_ = sizeText(rect ? int(rect->width()) : 0, rect ? int(rect->height()) : 0);
}

void ResolutionsMenuState::ensureCustomFields() {
    // Filled once only: a later menu keeps what was typed before, even an emptied field, because
    // an empty string still counts as a value here.
    if (customWidth_) return;
    const auto rect = scaledRect();
    customWidth_ = rect ? QString::number(int(rect->width())) : QString();
    customHeight_ = rect ? QString::number(int(rect->height())) : QString();
}

void ResolutionsMenuState::setCustomSize(const QString &width, const QString &height) {
    customWidth_ = width;
    customHeight_ = height;
}

bool ResolutionsMenuState::lookUpLocalResolution() {
    if (localLookedUp_ || !ffi_) return false;
    // Marked before the attempt, so a failed lookup is not tried again by later calls.
    localLookedUp_ = true;
    VelmoraImpl &core = ffi_->instance().core();
    if (core.mainCurrentIsWayland()) {
        QScreen *screen = ffi_->instance().hasWindow() ? ffi_->instance().window().screen() : nullptr;
        if (!screen) {
            qDebug().noquote() << QStringLiteral(
                "Failed to get local resolution on Wayland: the window shows on no screen");
            return false;
        }
        localResolution_ = Resolution{screen->geometry().width(), screen->geometry().height()};
        return true;
    }
    // This branch returns false even when a size is found; the size is kept in localResolution_
    // for the next build to use.
    localResolution_.reset();
    const QString text = core.mainGetMainDisplay();
    QString error;
    localResolution_ = parseMainDisplay(text, &error);
    if (!error.isEmpty())
        qDebug().noquote() << QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") + error;
    return false;
}

void ResolutionsMenuState::onChanged(const std::optional<QString> &value) {
    if (!ffi_) return;
    const int display = ffi_->ffiModel().pi.currentDisplay;
    if (display == kAllDisplayValue) return;
    // Recorded before the value is checked, so "custom" is remembered even while its fields hold
    // no usable number. A null or empty value is recorded too, but asks for no change.
    ffi_->instance().stateGlobal().setLastResolutionGroupValue(id_, display, value);
    if (!value || value->isEmpty()) return;
    std::optional<int> w, h;
    bool okW = false, okH = false;
    if (*value == QLatin1String("custom")) {
        const int a = customWidth().toInt(&okW), b = customHeight().toInt(&okH);
        if (okW) w = a;
        if (okH) h = b;
    } else {
        // "1920x1080" splits into 1920 and 1080. A text with another number of parts leaves w and
        // h unset, and the method ends below without a change.
        const QStringList parts = value->split(QLatin1Char('x'));
        if (parts.size() == 2) {
            const int a = parts[0].toInt(&okW), b = parts[1].toInt(&okH);
            if (okW) w = a;
            if (okH) h = b;
        }
    }
    if (!w || !h) return;
    const auto rect = scaledRect();
    // Compared in scaled units, as in setGroupValue. When the display already has this size,
    // neither the core call nor the later window check takes place.
    if (rect && *w == int(rect->width()) && *h == int(rect->height())) return;
    // The lambda captures nothing and takes the state as a parameter. Parameters are copied into
    // the coroutine's frame, while captures would live in the lambda object, which is gone once
    // this method returns.
    auto run = [](std::shared_ptr<ResolutionsMenuState> self, int width, int height) -> QCoro::Task<void> {
        auto change = self->changeResolution(width, height);
        co_await std::move(change);
    };
    runDetached(run(shared_from_this(), *w, *h), QStringLiteral("resolution: "));
}

QCoro::Task<void> ResolutionsMenuState::changeResolution(int width, int height) {
    if (!ffi_) co_return;
    const int display = ffi_->ffiModel().pi.currentDisplay;
    if (display == kAllDisplayValue) co_return;
    // Keeps this object alive across the await, since members are used after it. If the core call
    // throws, no timer is started.
    std::shared_ptr<ResolutionsMenuState> self = shared_from_this();
    auto change = ffi_->instance().core().sessionChangeResolution(ffi_->sessionId(), display, width, height);
    co_await std::move(change);
    // One timer per change, each checking against its own size. The menu
    // keeps them, so a closed window's pending checks go with it.
    std::weak_ptr<ResolutionsMenuState> weak = self;
    // The raw pointer stays valid when the vector grows, because the vector holds unique_ptrs and
    // the timer itself does not move. The callback holds the state weakly: a strong pointer inside
    // a timer the state owns would keep both alive in a cycle.
    UiTimer *timer = readjustTimers_.emplace_back(clock_->createTimer(true)).get();
    timer->onTimeout = [weak, timer, width, height] {
        auto check = [](std::shared_ptr<ResolutionsMenuState> state, int w, int h) -> QCoro::Task<void> {
            FFI *f = state->ffi_;
            if (!f) co_return;
            const auto rect = f->ffiModel().rect;
            // Goes on only if the remote now has the size this change asked for. After quick
            // changes to 1280 x 720 and then 1920 x 1080, the first timer finds the other size and
            // stops, leaving the window to the second.
            if (!rect || int(rect->width()) != w || int(rect->height()) != h) co_return;
            std::shared_ptr<ScreenAdjustor> adjustor = state->adjustor_;
            auto can = adjustor->isWindowCanBeAdjusted();
            if (!(co_await std::move(can))) co_return;
            // isWindowMaximized may answer with no value; that differs from false and so stops the
            // adjustment as well.
            if (adjustor->isFullscreen() || adjustor->isWindowMaximized() != std::optional<bool>(false)) co_return;
            auto adjust = adjustor->doAdjustWindow();
            co_await std::move(adjust);
        };
        std::shared_ptr<ResolutionsMenuState> state = weak.lock();
        if (!state) return;
        runDetached(check(state, width, height), QStringLiteral("resolution: "));
        // Not from inside its own callback: the timer goes on the next turn.
        QTimer::singleShot(0, [weak, timer] {
            // timer is only compared here, not dereferenced, and nothing is done when the state is
            // already gone.
            if (auto s = weak.lock())
                std::erase_if(s->readjustTimers_, [timer](const auto &t) { return t.get() == timer; });
        });
    };
    timer->start(kReadjustDelayMs);
}

QWidget *ResolutionsMenuState::customLabel() {
    // Has to come before the fields are made, so that they open with the current remote size or
    // the text typed earlier.
    ensureCustomFields();
    auto *row = new QWidget;
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(new QLabel(toolbar::entryText(*ffi_, QStringLiteral("resolution_custom_tip")) + QLatin1Char(' ')));
    auto *w = sizeField(customWidth(), QStringLiteral("customWidth"));
    auto *h = sizeField(customHeight(), QStringLiteral("customHeight"));
    box->addWidget(w);
    box->addWidget(new QLabel(QStringLiteral(" x ")));
    box->addWidget(h);
    box->addStretch();
    std::weak_ptr<ResolutionsMenuState> weak = weak_from_this();
    // Either edit stores both texts, which is where onChanged reads the custom size from. The row
    // is the context of both connections and the parent of both fields, so the connections end
    // with it.
    auto keep = [weak, w, h] {
        if (auto s = weak.lock()) s->setCustomSize(w->text(), h->text());
    };
    QObject::connect(w, &QLineEdit::textChanged, row, keep);
    QObject::connect(h, &QLineEdit::textChanged, row, keep);
    return row;
}

QWidget *ResolutionsMenuState::build() {
    if (!ffi_) return nullptr;
    FFI &ffi = *ffi_;
    FfiModel &m = ffi.ffiModel();
    const PeerInfo &pi = m.pi;
    const bool isVirtual = m.isVirtualDisplayResolution();
    // A virtual display qualifies by itself; another one needs at least two listed sizes, as a
    // single one leaves nothing to choose.
    if (!m.keyboard() || !(isVirtual || pi.resolutions.size() > 1) || pi.currentDisplay == kAllDisplayValue)
        return nullptr;
    setGroupValue();
    const bool showOriginal = m.isOriginalResolutionSet() && !m.isOriginalResolution();
    const bool showFitLocal = !isRemoteResolutionFitLocal();
    const bool showCustom = isVirtual;
    // Captured strongly by the callbacks below, so the state lives as long as they do.
    std::shared_ptr<ResolutionsMenuState> self = shared_from_this();
    const QString group = groupValue_;
    return new toolbar::SubmenuButton(
        [self, showOriginal, showFitLocal, showCustom, group] {
            QList<QWidget *> rows;
            // The rows are made later than build runs, so the FFI is looked up again and an empty
            // list is returned if it is gone.
            FFI *f = self->ffi_;
            if (!f) return rows;
            const PeerInfo &info = f->ffiModel().pi;
            auto change = [self](int w, int h) {
                auto run = [](std::shared_ptr<ResolutionsMenuState> s, int width, int height) -> QCoro::Task<void> {
                    auto t = s->changeResolution(width, height);
                    co_await std::move(t);
                };
                runDetached(run(self, w, h), QStringLiteral("resolution: "));
            };
            const auto display = info.tryGetDisplayIfNotAllDisplay();
            // The original size is offered only when the peer still lists it. This flag also
            // implies that display has a value, which the block below relies on.
            const bool originalListed =
                display &&
                std::find(info.resolutions.begin(), info.resolutions.end(),
                          Resolution{display->originalWidth, display->originalHeight}) != info.resolutions.end();
            if (showOriginal && originalListed) {
                const int ow = display->originalWidth, oh = display->originalHeight;
                auto *item = new toolbar::MenuButton(
                    [change, ow, oh] { change(ow, oh); },
                    toolbar::menuText(toolbar::entryText(*f, QStringLiteral("resolution_original_tip")) +
                                      QLatin1Char(' ') + sizeText(ow, oh)),
                    f);
                item->setObjectName(QStringLiteral("resolutionOriginal"));
                rows << item;
            }
            if (showFitLocal) {
                const Resolution local = self->localResolution_.value_or(Resolution{});
                auto *item = new toolbar::MenuButton(
                    [self, change] {
                        // The best fit is worked out again at the click, so it follows the peer's
                        // list as it is then; with no fit the click does nothing.
                        if (auto best = self->bestFitResolution()) change(best->width, best->height);
                    },
                    toolbar::menuText(toolbar::entryText(*f, QStringLiteral("resolution_fit_local_tip")) +
                                      QLatin1Char(' ') + sizeText(local.width, local.height)),
                    f);
                item->setObjectName(QStringLiteral("resolutionFitLocal"));
                rows << item;
            }
            if (showCustom) {
                auto *item = new toolbar::RdoMenuButton<QString>(
                    QStringLiteral("custom"), group, [self](QString v) { self->onChanged(v); }, self->customLabel(), f,
                    true);
                item->setObjectName(QStringLiteral("resolutionCustom"));
                rows << item;
            }
            // The divider is added only when at least one row stands above it.
            if ((showOriginal && originalListed) || showFitLocal || showCustom) rows << new toolbar::MenuDivider;
            for (const Resolution &r : info.resolutions) {
                // This text serves as label and radio value at once. It must keep the form made by
                // sizeText, because onChanged splits it at the x and the row is marked by equality
                // with the group value.
                const QString value = sizeText(r.width, r.height);
                auto *item = new toolbar::RdoMenuButton<QString>(
                    value, group, [self](QString v) { self->onChanged(v); }, toolbar::menuText(value), f, true);
                item->setObjectName(QStringLiteral("resolution:") + value);
                rows << item;
            }
            return rows;
        },
        toolbar::entryText(ffi, QStringLiteral("Resolution")), &ffi);
}

} // namespace velmora
