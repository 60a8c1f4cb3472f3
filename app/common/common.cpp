/*
 * Supplies shared interface pieces: delayed actions, translated text, link opening, tinted icons,
 * buttons, message boxes and toasts. A UiServices value, copied into the callbacks that need it,
 * carries the functions they call, so a box can outlive the call that made it. Links in message
 * texts pass through openHttpUrl before they reach openUrl. msgBox picks icon and buttons from the
 * type string, hands a builder to the OverlayDialogManager and returns without waiting for an
 * answer. Countdown buttons and toasts take their timers from the services' clock, which must be
 * set by then.
 */
#include "common/common.h"

#include "common/orvo_wording.h"

#include "common/svg_icon_engine.h"
#include "common/widgets/dialog.h"
#include "common/widgets/live_text.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

namespace velmora {

// ---------------------------------------------------------------- time

Debouncer::Debouncer(std::shared_ptr<UiClock> clock, int delayMs, std::function<void()> action)
    : clock_(std::move(clock)), timer_(clock_->createTimer(true)), delayMs_(delayMs) {
    timer_->onTimeout = std::move(action);
}

// Restarts the wait, so a burst of calls ends in one action. With a delay of 300 ms and calls at
// 0, 100 and 200 ms, the action runs at 500 ms.
void Debouncer::run() {
    timer_->stop();
    timer_->start(delayMs_);
}

// ---------------------------------------------------------------- services

QString UiServices::tr(const QString &key) const { return translate(key, coreTranslate, wording); }

// Throws instead of returning a null clock, so a missing set-up step shows at the first timer that
// is asked for.
UiClock &UiServices::uiClock() const {
    if (!clock) throw std::logic_error("UiServices.clock read before it was set");
    return *clock;
}

// The functions made here hold a bare pointer to impl, so impl must outlive the returned value and
// its copies, including those kept in button and dialog callbacks. The clock and closeConnection
// are not filled in here.
UiServices UiServices::fromCore(VelmoraImpl &impl, const QString &localeName, TranslateFn wording) {
    UiServices s;
    s.wording = std::move(wording);
    VelmoraImpl *core = &impl;
    // A failure in the core becomes an empty string, which translate takes as "unknown key" and
    // answers with the key itself, so the screen still shows some text.
    s.coreTranslate = [core, localeName](const QString &key) -> QString {
        try {
            return orvoTranslation(key, core->translate(key, localeName));
        } catch (const std::exception &e) {
            qDebug().noquote() << "Failed to translate:" << e.what();
            return {};
        }
    };
    s.getLocalUiOption = [core](const QString &key) -> QString {
        try {
            return core->getLocalUiOption(key);
        } catch (const std::exception &e) {
            qDebug().noquote() << "Failed to read local UI option" << key << ":" << e.what();
            return {};
        }
    };
    s.setLocalUiOption = [core](const QString &key, const QString &value) -> QCoro::Task<void> {
        return core->setLocalUiOption(key, value);
    };
    // The session id travels as text in the interface and as a QUuid in the core. Text that is no
    // UUID turns into a null QUuid without an error.
    s.sessionSetCommon = [core](const QString &sessionId, const QString &key,
                                const QString &value) -> QCoro::Task<void> {
        return core->sessionSetCommon(QUuid::fromString(sessionId), key, value);
    };
    // A link whose program (a browser, a file manager) could not be started
    // says so over the window it was clicked in.
    const UiServices shown = s;
    s.openUrl = [shown](const QUrl &url) {
        if (QDesktopServices::openUrl(url)) return;
        // A user name and password inside the URL are left out, since this text goes both to the
        // log and onto the screen.
        const QString where = url.toDisplayString(QUrl::RemoveUserInfo);
        qDebug().noquote() << "No program could be started to open" << where;
        ToastOptions toast;
        toast.error = true;
        if (QWidget *window = QApplication::activeWindow())
            showToast(window, shown, shown.tr(QStringLiteral("link_open_failed_tip")) + QStringLiteral(" ") + where,
                      toast);
    };
    return s;
}

// Translates an error chain piece by piece, because the core knows the parts and not their
// combination: "Failed to open: Timeout" asks for "Failed to open" and "Timeout" and joins the
// answers with ": " again. The pieces hold no separator, so the recursion goes one level deep.
// Other text is looked up whole, and wording, when given, has the last say.
QString translate(const QString &text, const TranslateFn &coreTranslate, const TranslateFn &wording) {
    static const QString sep = QStringLiteral(": ");
    if (text.startsWith(QLatin1String("Failed to")) && text.contains(sep)) {
        QStringList pieces = text.split(sep);
        for (QString &piece : pieces) piece = translate(piece, coreTranslate, wording);
        return pieces.join(sep);
    }
    QString out = coreTranslate ? coreTranslate(text) : QString();
    if (out.isEmpty()) out = text; // a key the core does not know stays as it is
    return wording ? wording(out) : out;
}

// Accepts two more shapes than translate: chains that start with "Failed" but not "Failed to", and
// a "_tip" key followed by free text. "retry_tip 30 seconds" is looked up as "retry_tip" and "30
// seconds", joined by a space. A "_tip" key standing alone takes the plain path at the end.
QString translateMsgText(const QString &text, const TranslateFn &coreTranslate, const TranslateFn &wording) {
    static const QString sep = QStringLiteral(": ");
    if (text.startsWith(QLatin1String("Failed")) && text.indexOf(sep) > 0) {
        QStringList pieces = text.split(sep);
        for (QString &piece : pieces) piece = translate(piece, coreTranslate, wording);
        return pieces.join(sep);
    }
    const QStringList words = text.split(QLatin1Char(' '));
    if (words.size() >= 2 && words.first().endsWith(QLatin1String("_tip"))) {
        const QString &key = words.first();
        // Cutting at the key's length plus one, instead of joining the words again, keeps the rest
        // exactly as it came, repeated spaces included.
        return translate(key, coreTranslate, wording) + QLatin1Char(' ') +
               translate(text.mid(key.size() + 1), coreTranslate, wording);
    }
    return translate(text, coreTranslate, wording);
}

// The gate for links from message texts: strict parsing, an http or https scheme in either case,
// and a host. A file link or one with an empty host is refused, and the log line leaves the link
// out. True means the link was handed to openUrl, not that a program started.
bool openHttpUrl(const UiServices &services, const QString &url) {
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty()) {
        qDebug().noquote() << "Not opening a link that is not an http(s) URL";
        return false;
    }
    if (!services.openUrl) return false;
    services.openUrl(u);
    return true;
}

// Lightness runs from 0 to 255, so 128 splits it in the middle. A window colour of #24252B has
// lightness 39 and counts as dark.
bool isDarkPalette(const QPalette &palette) { return palette.color(QPalette::Window).lightness() < 128; }

namespace {

// Calls apply once on construction and then when the window's palette crosses between light and
// dark. It is a child of the widget it watches, so it is deleted with it and apply may hold a bare
// pointer to that widget.
class PaletteDarknessFollower : public QObject {
public:
    PaletteDarknessFollower(QWidget *w, std::function<void(bool)> apply) : QObject(w), apply_(std::move(apply)) {
        w->installEventFilter(this);
        check(w);
    }

protected:
    // Showing and reparenting matter as well as palette changes: a widget built without a parent
    // is its own window at first and may land in a window of the other darkness. Returning false
    // lets the widget handle the event as usual.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::PaletteChange ||
            event->type() == QEvent::ParentChange)
            check(static_cast<QWidget *>(watched));
        return false;
    }

private:
    void check(QWidget *w) {
        // The window's palette: the widget's own may carry its style sheet's colours.
        const bool dark = isDarkPalette(w->window()->palette());
        if (applied_ && *applied_ == dark) return;
        // Recorded before the call, because apply_ may set a style sheet, which can send a palette
        // change back into this filter. The nested check then finds the same value and stops.
        applied_ = dark;
        apply_(dark);
    }
    std::function<void(bool)> apply_;
    std::optional<bool> applied_;
};

} // namespace

void followPaletteDarkness(QWidget *widget, std::function<void(bool dark)> apply) {
    new PaletteDarknessFollower(widget, std::move(apply));
}

namespace {

// Writes the colour as #rrggbb, which drops its alpha; the callers pass alphaF to the renderer
// separately. Parts of the drawing with a fixed colour, such as #fff, stay as they are.
QByteArray coloured(const QByteArray &svg, const QColor &color) {
    QByteArray text = svg;
    text.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    return text;
}

} // namespace

// The size is in logical pixels. 50 at a ratio of 1.5 is rendered 75 pixels wide, and setting the
// ratio on the result makes it draw 50 wide again, but sharp.
QPixmap svgPixmap(const QByteArray &svg, const QColor &color, int size, qreal dpr) {
    QPixmap pm = renderSvg(coloured(svg, color), color.alphaF(), qRound(size * dpr));
    pm.setDevicePixelRatio(dpr);
    return pm;
}

// The QIcon takes ownership of the engine.
QIcon svgIcon(const QByteArray &svg, const QColor &color) {
    return QIcon(new SvgIconEngine(coloured(svg, color), color.alphaF()));
}

// ---------------------------------------------------------------- buttons

namespace {

// Builds the sheet for one of four looks. The filled looks also have a one pixel border, in the
// background colour or transparent, so that gaining focus recolours the border without changing
// the button's size.
QString buttonStyle(bool outline, bool dark) {
    if (outline) {
        return dark ? QStringLiteral("QPushButton{background:#24252B;color:rgba(255,255,255,178);border:1px solid "
                                     "rgba(255,255,255,31);"
                                     "border-radius:8px;padding:7px 18px;font-size:14px;}"
                                     "QPushButton:hover{background:#2D2E35;}"
                                     "QPushButton:focus{border:1px solid #0071FF;}"
                                     "QPushButton:disabled{color:rgba(255,255,255,100);}")
                    : QStringLiteral("QPushButton{background:#EFEFF2;color:rgba(0,0,0,222);border:1px solid #E2E2E6;"
                                     "border-radius:8px;padding:7px 18px;font-size:14px;}"
                                     "QPushButton:hover{background:#E0E0E0;}"
                                     "QPushButton:focus{border:1px solid #0071FF;}"
                                     "QPushButton:disabled{color:rgba(0,0,0,97);}");
    }
    return dark
               ? QStringLiteral("QPushButton{background:#0071FF;color:white;border:1px solid #0071FF;border-radius:8px;"
                                "padding:7px 18px;font-size:14px;}"
                                "QPushButton:hover{background:#1A80FF;}"
                                "QPushButton:pressed{background:#005FD6;}"
                                "QPushButton:focus{border:1px solid white;}"
                                "QPushButton:disabled{background:rgba(255,255,255,26);color:rgba(255,255,255,178);"
                                "border-color:transparent;}")
               : QStringLiteral("QPushButton{background:#0071FF;color:white;border:1px solid #0071FF;border-radius:8px;"
                                "padding:7px 18px;font-size:14px;}"
                                "QPushButton:hover{background:#1A80FF;}"
                                "QPushButton:pressed{background:#005FD6;}"
                                "QPushButton:focus{border:1px solid #003F8F;}"
                                "QPushButton:disabled{background:#B8D4F8;color:white;border-color:transparent;}");
}

// The whole sheet is set again when the darkness changes, so a sheet put on the button elsewhere
// is lost then; additions belong in extra. That text comes last, so its rules win over equal ones
// before it.
void styleButton(QPushButton *button, bool outline, const QString &extra) {
    followPaletteDarkness(
        button, [button, outline, extra](bool dark) { button->setStyleSheet(buttonStyle(outline, dark) + extra); });
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setProperty("velmoraOutline", outline);
}

} // namespace

namespace {
DialogButtonOptions outlined() {
    DialogButtonOptions o;
    o.isOutline = true;
    return o;
}
} // namespace

QPushButton *dialogButton(const UiServices &services, const QString &label, std::function<void()> onPressed,
                          const DialogButtonOptions &options, QWidget *parent) {
    auto *button = new QPushButton(parent);
    liveText(services, button, label);
    if (!options.icon.isNull()) button->setIcon(options.icon);
    styleButton(button, options.isOutline, options.styleSheet);
    // Without an action the button is still made, but greyed out, so the row of buttons keeps its
    // layout.
    button->setEnabled(bool(onPressed));
    if (onPressed) QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

// Counts whole seconds on a repeating timer from the moment of construction, not from the first
// show. The label is set once here because the first tick is a second away.
CountDownButton::CountDownButton(const UiServices &services, QString text, std::function<void()> onPressed,
                                 int submitTimeout, bool submitOnTimeout, QWidget *parent)
    : QPushButton(parent), services_(services), text_(std::move(text)), onPressed_(std::move(onPressed)),
      count_(submitTimeout), submitOnTimeout_(submitOnTimeout), timer_(services.uiClock().createTimer(false)) {
    styleButton(this, true, {});
    setEnabled(bool(onPressed_));
    connect(this, &QPushButton::clicked, this, [this] {
        // Calls a copy, because the action may call setOnPressed and so replace the function while
        // it runs. The Reconnect button of msgBox does this.
        if (auto action = onPressed_) action();
    });
    updateLabel();
    timer_->onTimeout = [this] { tick(); };
    timer_->start(1000);
}

// Also sets whether the button can be pressed: an empty action disables it, a later one enables it
// again. The countdown goes on either way.
void CountDownButton::setOnPressed(std::function<void()> onPressed) {
    onPressed_ = std::move(onPressed);
    setEnabled(bool(onPressed_));
}

void CountDownButton::showEvent(QShowEvent *event) {
    QPushButton::showEvent(event);
    // Lets tick tell a button that is not on screen yet, which goes on counting, from one that was
    // shown and then hidden, which stops for good.
    everShown_ = true;
}

void CountDownButton::tick() {
    // A button whose dialog was closed (hidden until it is deleted) never
    // presses itself.
    if (everShown_ && !isVisible()) {
        timer_->stop();
        return;
    }
    // Zero is shown for a full second before the end. A timeout of 3 shows 3, 2, 1 and 0, and the
    // tick after that, four seconds from the start, ends the countdown.
    if (count_ > 0) {
        --count_;
        updateLabel();
        return;
    }
    timer_->stop();
    // Without submitOnTimeout the button stays at "(0s)" and can still be pressed by hand.
    if (submitOnTimeout_)
        if (auto action = onPressed_) action();
}

void CountDownButton::updateLabel() { setText(services_.tr(text_) + QStringLiteral(" (%1s)").arg(count_)); }

// ---------------------------------------------------------------- message boxes

namespace {

// In these drawings currentColor takes the message's colour from msgboxColor, while the #fff parts
// stay white on top of it.
const QByteArray kIconCancel =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="currentColor"/><path d="M8.5 8.5l7 7M15.5 8.5l-7 7" stroke="#fff" stroke-width="2" stroke-linecap="round"/></svg>)";
const QByteArray kIconSuccess =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="currentColor"/><path d="M7.5 12.5l3 3 6-6.5" fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
const QByteArray kIconWait =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6.5 3h11M6.5 21h11" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/><path d="M8 3v2.5c0 2.5 4 4 4 6.5s-4 4-4 6.5V21h8v-2.5c0-2.5-4-4-4-6.5s4-4 4-6.5V3z" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linejoin="round"/><path d="M9.5 19.5c0-1.5 2.5-2.5 2.5-3.5 0 1 2.5 2 2.5 3.5z" fill="currentColor"/></svg>)";
const QByteArray kIconAdmin =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 2l8 3v6c0 5.2-3.4 9.6-8 11-4.6-1.4-8-5.8-8-11V5z" fill="currentColor"/><circle cx="12" cy="9.5" r="2.5" fill="#fff"/><path d="M7.8 16.5c.8-2.2 2.4-3.3 4.2-3.3s3.4 1.1 4.2 3.3" fill="none" stroke="#fff" stroke-width="1.8" stroke-linecap="round"/></svg>)";
const QByteArray kIconInfo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="currentColor"/><path d="M12 10.8v6" stroke="#fff" stroke-width="2.2" stroke-linecap="round"/><circle cx="12" cy="7.4" r="1.4" fill="#fff"/></svg>)";

// Listing the values without a default lets the compiler warn when a new icon has no drawing. None
// gives an empty array, and msgboxContent skips the icon before asking for it.
QByteArray iconSvg(MsgBoxIcon icon) {
    switch (icon) {
    case MsgBoxIcon::Cancel:
        return kIconCancel;
    case MsgBoxIcon::Success:
        return kIconSuccess;
    case MsgBoxIcon::Wait:
        return kIconWait;
    case MsgBoxIcon::Admin:
        return kIconAdmin;
    case MsgBoxIcon::Info:
        return kIconInfo;
    case MsgBoxIcon::None:
        break;
    }
    return {};
}

QLabel *plainLabel(const QString &text, int pixelSize, QWidget *parent = nullptr) {
    auto *label = new QLabel(parent);
    // Set before the text, so that a title holding tags is shown letter by letter instead of being
    // read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    return label;
}

// Sends the refusal and waits for it before closing the connection. A failed refusal is logged and
// the boxes and the connection are closed all the same. The parameters are taken by value because
// the coroutine outlives its caller's variables, and the manager is a QPointer because it may be
// gone after the wait.
QCoro::Task<void> disconnectInsecure(QPointer<OverlayDialogManager> manager, UiServices services, QString sessionId) {
    try {
        if (services.sessionSetCommon)
            co_await services.sessionSetCommon(sessionId, QStringLiteral("continue-insecure-connection"),
                                               QStringLiteral("N"));
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to refuse the insecure connection:" << e.what();
    }
    if (manager) manager->dismissAll();
    if (services.closeConnection) services.closeConnection();
}

} // namespace

// Later tests overwrite earlier ones, so the order decides when a type matches twice: one holding
// both "error" and "info" gets the Info icon, one holding "error" and "success" gets Success.
MsgBoxIcon msgboxIcon(const QString &type) {
    MsgBoxIcon icon = MsgBoxIcon::None;
    if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password")) icon = MsgBoxIcon::Cancel;
    if (type.contains(QLatin1String("success"))) icon = MsgBoxIcon::Success;
    if (type == QLatin1String("wait-uac") || type == QLatin1String("wait-remote-accept-nook")) icon = MsgBoxIcon::Wait;
    if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated")) icon = MsgBoxIcon::Admin;
    if (type.contains(QLatin1String("info"))) icon = MsgBoxIcon::Info;
    return icon;
}

// Here the first match wins, the reverse of msgboxIcon. Success is therefore tested before error,
// which gives a type holding both words the same result in the two functions. Types that match
// nothing are blue.
QColor msgboxColor(const QString &type) {
    if (type == QLatin1String("input-password") || type == QLatin1String("custom-os-password"))
        return QColor(0xFFAD448E);
    if (type.contains(QLatin1String("success"))) return QColor(0xFF32BEA6);
    if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password")) return QColor(0xFFE04F5F);
    return QColor(0xFF2C8CFF);
}

namespace {

// A wrapping label that prefers to be as wide as its longest line (up to a
// limit), so that short messages stay compact and long ones use the room.
class WrappingLabel : public QLabel {
public:
    WrappingLabel(QString plain, int maxPreferred, QWidget *parent)
        : QLabel(parent), plain_(std::move(plain)), max_(maxPreferred) {}
    // Measures the plain text line by line. A longest line of 120 pixels asks for a width of 124,
    // one of 900 pixels for the limit, and the height follows from that width. It needs word wrap
    // switched on, or heightForWidth has no answer.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        int natural = 0;
        for (const QString &line : plain_.split(QLatin1Char('\n'))) natural = qMax(natural, fm.horizontalAdvance(line));
        const int w = qMin(natural + 4, max_);
        return {w, heightForWidth(w)};
    }

private:
    // Kept beside the label's own text, which may be HTML, where tags and escapes would count
    // towards the width.
    QString plain_;
    int max_;
};

} // namespace

// Returns a selectable label in which http and https links can be clicked. Text without links
// stays plain; text with links becomes HTML in which everything taken from the message is escaped.
QWidget *createDialogContent(const UiServices &services, const QString &text, QWidget *parent) {
    // A link runs up to the next white space, so punctuation after it is part of the match and of
    // what is shown. The click handler cuts it off again.
    static const QRegularExpression linkRe(QStringLiteral(R"((https?://[^\s]+))"));
    auto *label = new WrappingLabel(text, 420, parent);
    label->setObjectName(QStringLiteral("dialogContentText"));
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(15);
    label->setFont(f);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);

    QStringList links;
    QString html;
    qsizetype last = 0;
    // Escaping comes first; the other way round, the inserted line breaks would be escaped and
    // shown as text.
    auto plain = [](const QString &s) { return s.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")); };
    for (auto it = linkRe.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        html += plain(text.mid(last, m.capturedStart() - last));
        // The markup holds an index into links, not the address, so the address need not survive a
        // trip through an href. The index is the list's size before the append: the first link is
        // #0, the second #1. The address is inserted last, so percent signs in it are not mistaken
        // for place markers.
        html += QStringLiteral("<a href=\"#%1\" style=\"color:#2C8CFF;text-decoration:underline;\">%2</a>")
                    .arg(links.size())
                    .arg(m.captured().toHtmlEscaped());
        links << m.captured();
        last = m.capturedEnd();
    }
    if (links.isEmpty()) {
        // Peer texts are never read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        return label;
    }
    html += plain(text.mid(last));
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    // Keeps Qt from opening the href by itself; clicks arrive at the handler below, which knows
    // what the index means.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [services, links](const QString &href) {
        bool ok = false;
        // Drops the leading "#". An href that is no number or lies outside the list is ignored.
        const int index = href.mid(1).toInt(&ok);
        if (!ok || index < 0 || index >= links.size()) return;
        static const QRegularExpression trailing(QStringLiteral("[.,;!?]+$"));
        QString url = links.at(index);
        // A link at the end of a sentence, such as one ending in "page!?", opens as "page". A
        // closing bracket is not in the set and stays.
        url.remove(trailing);
        openHttpUrl(services, url);
    });
    return label;
}

QWidget *msgboxContent(const UiServices &services, const QString &type, const QString &title, const QString &text,
                       QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *outer = new QVBoxLayout(box);
    outer->setContentsMargins(0, 0, 0, 12);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    outer->addLayout(row);

    const MsgBoxIcon icon = msgboxIcon(type);
    if (icon != MsgBoxIcon::None) {
        auto *iconLabel = new QLabel(box);
        iconLabel->setObjectName(QStringLiteral("msgboxIcon"));
        iconLabel->setProperty("iconKind", int(icon));
        iconLabel->setFixedSize(50, 50);
        iconLabel->setPixmap(svgPixmap(iconSvg(icon), msgboxColor(type), 50, box->devicePixelRatioF()));
        row->addWidget(iconLabel, 0, Qt::AlignTop);
        row->addSpacing(16);
    }
    // The words hold nothing of the user's: they are made again in a new
    // language.
    auto *words = new QWidget(box);
    auto *column = new QVBoxLayout(words);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Translates when it runs, not when the box is made, so running it again yields the new
    // language. It holds the untranslated title and text for that purpose.
    auto fill = [services, title, text, words, column] {
        auto *titleLabel = plainLabel(services.tr(title), 21, words);
        titleLabel->setObjectName(QStringLiteral("msgboxTitle"));
        titleLabel->setWordWrap(true);
        titleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(titleLabel);
        column->addSpacing(10);
        column->addWidget(
            createDialogContent(services, translateMsgText(text, services.coreTranslate, services.wording), words));
    };
    fill();
    onRebuild(words, [fill, words, column] {
        // Deleting the widgets also takes their items out of the layout. What remains is the
        // spacing of 10, which has to be removed by hand, or each rebuild would add another gap
        // above the title.
        qDeleteAll(words->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
        while (QLayoutItem *spacing = column->takeAt(0)) delete spacing;
        fill();
    });
    row->addWidget(words, 1);
    return box;
}

// Shows a box whose content and buttons come from the caller. Both functions run inside the
// builder, so their widgets are made when the dialog is built. The close function given to the
// buttons, also used for cancelling, ends the dialog without a value. An empty content function
// gives a blank widget, an empty buttons function no buttons.
void msgBoxCommon(OverlayDialogManager &dialogManager, const QString &title, std::function<QWidget *()> content,
                  std::function<std::vector<QWidget *>(std::function<void()> close)> buttons) {
    const UiServices services = dialogManager.services();
    auto builder = [services, title, content, buttons](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                       QWidget *) -> QWidget * {
        std::function<void()> closeNone = [close] { close(std::nullopt); };
        CustomAlertDialog::Options o;
        o.title = CustomAlertDialog::titleLabel(services, title, 21);
        o.content = content ? content() : new QWidget;
        o.actions = buttons ? buttons(closeNone) : std::vector<QWidget *>{};
        o.maxContentWidth = 500;
        o.onCancel = closeNone;
        return new CustomAlertDialog(std::move(o));
    };
    runDetached(dialogManager.show<bool>(builder), QStringLiteral("message box: "));
}

// Replaces the open dialogs with one box. Words in the type choose its buttons: "error" gives OK
// alone, "connecting" Cancel alone, and "custom-nocancel-nook-hasclose" Close alone. The title and
// text must come untranslated, since the type of box depends on the title too and translation
// happens in the content.
void msgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options) {
    dialogManager.dismissAll();
    const UiServices services = dialogManager.services();
    // The callbacks below may run after the manager is gone, so they hold this and test it instead
    // of keeping the reference.
    QPointer<OverlayDialogManager> manager(&dialogManager);
    const QString tag = QStringList{sessionId, type, title, text, link}.join(QLatin1Char('-'));
    OverlayDialogManager::ShowOptions showOptions;
    showOptions.tag = tag;

    auto content = [services, type, title, text]() {
        auto *c = msgboxContent(services, type, title, text);
        c->setObjectName(QStringLiteral("msgboxContent"));
        return c;
    };

    // Handled before the general rules, and the options play no part here. Submitting and
    // cancelling both disconnect, so going on takes a deliberate press of Continue.
    if (type.contains(QLatin1String("insecure-connection"))) {
        auto builder = [=](std::function<void()>, OverlayDialogManager::Close<bool>, QWidget *) -> QWidget * {
            std::function<void()> disconnect = [manager, services, sessionId] {
                runDetached(disconnectInsecure(manager, services, sessionId), QStringLiteral("disconnect: "));
            };
            std::function<void()> continueSession = [manager, services, sessionId] {
                if (services.sessionSetCommon) {
                    // Sent without waiting, so the box disappears at once. Disconnect differs: it
                    // waits for its answer to be sent before it closes the connection.
                    runDetached(services.sessionSetCommon(sessionId, QStringLiteral("continue-insecure-connection"),
                                                          QStringLiteral("Y")),
                                QStringLiteral("continue insecure connection: "));
                }
                if (manager) manager->dismissAll();
            };
            CustomAlertDialog::Options o;
            o.content = content();
            o.actions = {dialogButton(services, QStringLiteral("Continue"), continueSession, outlined()),
                         dialogButton(services, QStringLiteral("Disconnect"), disconnect)};
            o.onSubmit = disconnect;
            o.onCancel = disconnect;
            return new CustomAlertDialog(std::move(o));
        };
        runDetached(dialogManager.show<bool>(builder, showOptions), QStringLiteral("message box: "));
        return;
    }

    const bool hasOk = !(type == QLatin1String("connecting") || type == QLatin1String("success") ||
                         type.contains(QLatin1String("nook")));
    const bool hasCancel = !(type.contains(QLatin1String("error")) || type.contains(QLatin1String("nocancel")) ||
                             type == QLatin1String("restarting"));
    const bool hasClose = type.contains(QLatin1String("hasclose"));
    // Compares the untranslated title, so a caller passing a translated one gets no Reconnect
    // button. Both the reconnect function and its timeout must be given.
    const bool hasReconnect =
        options.reconnect && title == QLatin1String("Connection Error") && options.reconnectTimeout;

    // Dismisses first, so that a new box opened by onSubmit is not swept away with this one. A
    // given onSubmit replaces the default, which closes the connection unless the type holds
    // "custom" or the window is a port forward.
    std::function<void()> submit = [manager, services, type, onSubmit = options.onSubmit] {
        if (manager) manager->dismissAll();
        if (onSubmit) {
            onSubmit();
            return;
        }
        const bool portForward = services.isPortForwardWindow && services.isPortForwardWindow();
        if (!type.contains(QLatin1String("custom")) && !portForward && services.closeConnection)
            services.closeConnection();
    };
    std::function<void()> cancel = [manager] {
        if (manager) manager->dismissAll();
    };

    auto builder = [=](std::function<void()>, OverlayDialogManager::Close<bool>, QWidget *) -> QWidget * {
        std::vector<QWidget *> buttons;
        // Puts each new button before the earlier ones, so the code reads from right to left. With
        // everything present the row is JumpLink, Reconnect, Close, Cancel, OK.
        auto front = [&buttons](QWidget *w) { buttons.insert(buttons.begin(), w); };
        if (hasOk) {
            if (options.submitTimeout)
                front(new CountDownButton(services, QStringLiteral("OK"), submit, *options.submitTimeout, true));
            else front(dialogButton(services, QStringLiteral("OK"), submit));
        }
        if (hasCancel) front(dialogButton(services, QStringLiteral("Cancel"), cancel, outlined()));
        if (hasClose) front(dialogButton(services, QStringLiteral("Close"), cancel));
        if (hasReconnect) {
            auto *button =
                new CountDownButton(services, QStringLiteral("Reconnect"), {}, *options.reconnectTimeout, false);
            QPointer<CountDownButton> weakButton(button);
            button->setOnPressed([weakButton, manager, sessionId, reconnect = options.reconnect] {
                if (weakButton) weakButton->setOnPressed({}); // pressable once
                if (manager) reconnect(*manager, sessionId, false);
            });
            front(button);
        }
        if (!link.isEmpty())
            front(dialogButton(services, QStringLiteral("JumpLink"), [services, link] {
                if (link.startsWith(QLatin1String("http"))) openHttpUrl(services, link);
            }));

        CustomAlertDialog::Options o;
        o.content = content();
        o.content->setProperty("selectable", true);
        o.actions = std::move(buttons);
        o.maxContentWidth = 500;
        // Boxes without an OK get no submit action either.
        if (hasOk) o.onSubmit = submit;
        // An error box has no Cancel, yet Escape still puts it away.
        if (hasCancel || type.contains(QLatin1String("error"))) o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    };
    runDetached(dialogManager.show<bool>(builder, showOptions), QStringLiteral("message box: "));
}

// ---------------------------------------------------------------- toasts

namespace {

// A short notice drawn over a window, which is its parent and owner. It deletes itself when its
// time is up or, if allowed, on a click. Its timers are members and end with it, so their
// callbacks cannot reach a deleted toast.
class Toast : public QWidget {
public:
    Toast(QWidget *window, const UiServices &services, const QString &text, const ToastOptions &options)
        : QWidget(window), text_(text), options_(options), timer_(services.uiClock().createTimer(true)) {
        setObjectName(QStringLiteral("toast"));
        // What it says, for whoever looks at the window's children.
        setProperty("text", text);
        setProperty("textColor", options.textColor);
        setProperty("busy", options.busy);
        setProperty("error", options.error);
        // Unless a click is meant to close it, the toast lets the mouse through to whatever lies
        // below.
        if (!options.clickCloses) setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        // The font has to be set before place, which measures the text with it.
        QFont f = font();
        f.setPixelSize(18);
        f.setWeight(QFont::Light);
        setFont(f);
        window->installEventFilter(this);
        place();
        show();
        raise();
        timer_->onTimeout = [this] { deleteLater(); };
        timer_->start(options.durationMs);
        if (options.busy) {
            spin_ = services.uiClock().createTimer(false);
            spin_->onTimeout = [this] {
                // 30 degrees every 80 ms make a full turn in 12 steps, a little under a second.
                angle_ = (angle_ + 30) % 360;
                update();
            };
            spin_->start(80);
        }
    }
    QString text() const { return text_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Follows the window's size and stays above widgets added later. The raise waits for the
        // event loop, because a ChildAdded event comes while the new child may still be under
        // construction. The timer is tied to this toast and lapses if it is deleted first.
        if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
            if (event->type() == QEvent::Resize) place();
            else QTimer::singleShot(0, this, [this] { raise(); });
        }
        return false;
    }
    void mousePressEvent(QMouseEvent *event) override {
        event->accept();
        // Hidden at once for the eye; the deletion waits until this handler has returned.
        hide();
        deleteLater();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = isDarkPalette(palette());
        p.setPen(Qt::NoPen);
        // An error has a red plate with white text, even when a text colour was given. Other
        // toasts contrast with the window: a light plate with black text on a dark one, the
        // reverse on a light one.
        if (options_.error) p.setBrush(QColor(0xE0, 0x4F, 0x5F, 230));
        else p.setBrush(dark ? QColor(255, 255, 255, 153) : QColor(0, 0, 0, 153));
        p.drawRoundedRect(QRectF(rect()), 20, 20);
        const QColor look =
            options_.textColor.isValid() ? options_.textColor : (dark ? QColor(Qt::black) : QColor(Qt::white));
        const QColor ink = options_.error ? QColor(Qt::white) : look;
        if (options_.busy) {
            QPen pen(ink, 4);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            const QRectF ring = QRectF(rect()).adjusted(14, 14, -14, -14);
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign
            // makes the three-quarter ring turn clockwise as angle_ grows.
            p.drawArc(ring, -angle_ * 16, 270 * 16);
            return;
        }
        p.setPen(ink);
        p.drawText(rect().adjusted(20, 5, -20, -5), Qt::AlignCenter | Qt::TextWordWrap, text_);
    }

private:
    void place() {
        auto *w = parentWidget();
        QSize size(56, 56);
        // A busy toast is a fixed 56 pixel square, since it paints the ring and not its text.
        if (!options_.busy) {
            const QFontMetrics fm(font());
            // Leaves 80 pixels of the window free, but never goes below 40: a window 800 wide
            // allows 720 of text, one 100 wide allows 40.
            const int maxTextWidth = qMax(40, w->width() - 80);
            const QRect br =
                fm.boundingRect(QRect(0, 0, maxTextWidth, 10000), Qt::AlignCenter | Qt::TextWordWrap, text_);
            // The added 40 and 10 are the margins of 20 and 5 on each side that paintEvent takes
            // off again; change them together or the text is cut or wraps differently.
            size = QSize(br.width() + 40, br.height() + 10);
        }
        const QPointF a = options_.alignment;
        // Maps an alignment from -1 to 1 onto the free room. In a window 800 wide, a toast 200
        // wide stands at 0 for -1, at 300 for 0 and at 600 for 1.
        const int x = int((w->width() - size.width()) * (a.x() + 1) / 2);
        const int y = int((w->height() - size.height()) * (a.y() + 1) / 2);
        setGeometry(QRect(QPoint(x, y), size));
    }

    QString text_;
    ToastOptions options_;
    std::unique_ptr<UiTimer> timer_;
    // Null unless the toast is busy.
    std::unique_ptr<UiTimer> spin_;
    int angle_ = 0;
};

} // namespace

void showToast(QWidget *window, const UiServices &services, const QString &text, QPointF alignment, QColor textColor) {
    ToastOptions o;
    o.alignment = alignment;
    o.textColor = textColor;
    showToast(window, services, text, o);
}

// Works from any widget: the toast goes on its top-level window, so its place refers to the whole
// window. A null widget shows nothing.
void showToast(QWidget *window, const UiServices &services, const QString &text, const ToastOptions &options) {
    if (!window) return;
    QWidget *top = window->window();
    if (options.replace) {
        for (QWidget *shown : top->findChildren<QWidget *>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly)) {
            // Deletion waits for the event loop, so the old toast is hidden now; otherwise both
            // could be seen together for a moment.
            shown->hide();
            shown->deleteLater();
        }
    }
    // Not leaked: the window owns it as a parent, and its own timer deletes it earlier.
    new Toast(top, services, text, options);
}

} // namespace velmora
