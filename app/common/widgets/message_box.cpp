/*
 * Builds message dialogs and gives them to the overlay dialog manager. msgBox closes the open
 * dialogs, reads from the type word which buttons and which Escape action apply, and shows a
 * dialog whose body comes from msgboxContent; that picks the icon and colour and leaves the
 * message, links included, to createDialogContent. The insecure-connection types take a branch of
 * their own, where both submit and cancel refuse the connection. The actions run after msgBox has
 * returned, so they hold the services by copy and the manager by a QPointer that is checked before
 * use.
 */
#include "common/widgets/message_box.h"

#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/live_text.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/svg_icon.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace velmora {

namespace {

// In the drawings below, currentColor marks the parts that vary with the box type; marks drawn on
// top of a filled shape are fixed white.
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
    // None gives an empty array. msgboxContent leaves out the icon label for None, so it does not
    // ask for a drawing then.
    case MsgBoxIcon::None:
        break;
    }
    return {};
}

QLabel *plainLabel(const QString &text, int pixelSize, QWidget *parent = nullptr) {
    auto *label = new QLabel(parent);
    // With the plain format a text that contains tags is shown letter by letter; QLabel's
    // automatic detection could take it for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    return label;
}

// The parameters are taken by value on purpose: a coroutine copies them into its frame, so they
// stay usable after the co_await, when the click handler that started it may have returned. A
// failing option call is logged and goes no further, so the dialogs are still dismissed and the
// connection is still closed.
QCoro::Task<void> disconnectInsecure(QPointer<OverlayDialogManager> manager, UiServices services, QString sessionId) {
    try {
        if (services.sessionSetCommon)
            co_await services.sessionSetCommon(sessionId, QStringLiteral("continue-insecure-connection"),
                                               QStringLiteral("N"));
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to refuse the insecure connection:" << e.what();
    }
    // The manager may have been destroyed during the wait, hence the check at this point rather
    // than at the start.
    if (manager) manager->dismissAll();
    if (services.closeConnection) services.closeConnection();
}

// A wrapping label that prefers to be as wide as its longest line (up to a
// limit), so that short messages stay compact and long ones use the room.
class WrappingLabel : public QLabel {
public:
    WrappingLabel(QString plain, int maxPreferred, QWidget *parent)
        : QLabel(parent), plain_(std::move(plain)), max_(maxPreferred) {}
    // The width is measured on the unescaped text, since the label itself may hold HTML whose tags
    // would count too. With a limit of 420, a longest line of 100 pixels gives min(104, 420) =
    // 104, while one of 600 gives 420 and wraps; the height is then what that width needs. An
    // empty text still gets a width of 4.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        int natural = 0;
        for (const QString &line : plain_.split(QLatin1Char('\n'))) natural = qMax(natural, fm.horizontalAdvance(line));
        const int w = qMin(natural + 4, max_);
        return {w, heightForWidth(w)};
    }

private:
    QString plain_;
    int max_;
};

DialogButtonOptions outlined() {
    DialogButtonOptions o;
    o.isOutline = true;
    return o;
}

} // namespace

// The tests run in order and a later match overwrites an earlier one, so the last match wins: a
// type with both "error" and "success" in it ends as Success, and "custom-nocancel-info" as Info.
// The wait and admin types are compared as whole words. A type that matches nothing keeps None.
MsgBoxIcon msgboxIcon(const QString &type) {
    MsgBoxIcon icon = MsgBoxIcon::None;
    if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password")) icon = MsgBoxIcon::Cancel;
    if (type.contains(QLatin1String("success"))) icon = MsgBoxIcon::Success;
    if (type == QLatin1String("wait-uac") || type == QLatin1String("wait-remote-accept-nook")) icon = MsgBoxIcon::Wait;
    if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated")) icon = MsgBoxIcon::Admin;
    if (type.contains(QLatin1String("info"))) icon = MsgBoxIcon::Info;
    return icon;
}

// Here the first match wins, so "success" has to be tested before "error" to agree with
// msgboxIcon, where it overwrites it. Types that match nothing share the last colour.
QColor msgboxColor(const QString &type) {
    if (type == QLatin1String("input-password") || type == QLatin1String("custom-os-password"))
        return QColor(0xFFAD448E);
    if (type.contains(QLatin1String("success"))) return QColor(0xFF32BEA6);
    if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password")) return QColor(0xFFE04F5F);
    return QColor(0xFF2C8CFF);
}

// Splits the text into plain stretches and web links. Each link becomes an anchor whose href is
// just "#" and its index in links, so the address is looked up in the list on a click instead of
// being read back from the markup. A text without links skips the HTML altogether.
QWidget *createDialogContent(const UiServices &services, const QString &text, QWidget *parent) {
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
    // Escaping has to come before the line breaks are replaced; the other way round, the break
    // tags would be escaped and shown as text.
    auto plain = [](const QString &s) { return s.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")); };
    for (auto it = linkRe.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        html += plain(text.mid(last, m.capturedStart() - last));
        // The index goes in first and the link text last, because arg() fills the lowest marker
        // left: a link that contains a sequence such as %2 is not expanded by a later call.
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
    // The rest after the last link; if the text ends with a link, this adds nothing.
    html += plain(text.mid(last));
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    // With this option on, QLabel would open the href itself and not emit linkActivated, so the
    // handler below would not run.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [services, links](const QString &href) {
        // For "#1" the part after the sign is 1, which is the second link. An href that is no
        // number or lies outside the list is ignored.
        bool ok = false;
        const int index = href.mid(1).toInt(&ok);
        if (!ok || index < 0 || index >= links.size()) return;
        static const QRegularExpression trailing(QStringLiteral("[.,;!?]+$"));
        QString url = links.at(index);
        // The link pattern runs up to the next white space and so takes in a full stop or comma
        // that ends the sentence. The mark stays visible in the label and is cut off only for
        // opening.
        url.remove(trailing);
        openHttpUrl(services, url);
    });
    return label;
}

// Puts the icon and the words side by side. The words get a widget of their own, which a rebuild
// empties and fills again, while the icon depends on the type alone and stays.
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
    // Holds the title and text as they were passed in, not their translations, so each run
    // translates them afresh.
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
    // The hook is a child of words but not a QWidget, so deleting the direct child widgets spares
    // the hook that is running. The layout drops the items of deleted widgets by itself; what
    // takeAt still finds is the spacing of 10, which would otherwise pile up with each rebuild.
    onRebuild(words, [fill, words, column] {
        qDeleteAll(words->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
        while (QLayoutItem *spacing = column->takeAt(0)) delete spacing;
        fill();
    });
    row->addWidget(words, 1);
    return box;
}

void msgBoxCommon(OverlayDialogManager &dialogManager, const QString &title, std::function<QWidget *()> content,
                  std::function<std::vector<QWidget *>(std::function<void()> close)> buttons) {
    const UiServices services = dialogManager.services();
    // content and buttons are called inside the builder, so their widgets are made together with
    // the dialog. Escape and the function handed to the buttons are the same closeNone, which
    // closes without a result. A missing content gives an empty widget, missing buttons an empty
    // row.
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

void msgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options) {
    // Comes before the branch on the type, so an insecure-connection box replaces the open dialogs
    // as well.
    dialogManager.dismissAll();
    const UiServices services = dialogManager.services();
    QPointer<OverlayDialogManager> manager(&dialogManager);
    // Two boxes that differ only in their message get different tags. Session "s1", type "error",
    // title "T", text "M" and no link give "s1-error-T-M-".
    const QString tag = QStringList{sessionId, type, title, text, link}.join(QLatin1Char('-'));
    OverlayDialogManager::ShowOptions showOptions;
    showOptions.tag = tag;

    auto content = [services, type, title, text]() {
        auto *c = msgboxContent(services, type, title, text);
        c->setObjectName(QStringLiteral("msgboxContent"));
        return c;
    };

    if (type.contains(QLatin1String("insecure-connection"))) {
        auto builder = [=](std::function<void()>, OverlayDialogManager::Close<bool>, QWidget *) -> QWidget * {
            std::function<void()> disconnect = [manager, services, sessionId] {
                runDetached(disconnectInsecure(manager, services, sessionId), QStringLiteral("disconnect: "));
            };
            std::function<void()> continueSession = [manager, services, sessionId] {
                if (services.sessionSetCommon) {
                    runDetached(services.sessionSetCommon(sessionId, QStringLiteral("continue-insecure-connection"),
                                                          QStringLiteral("Y")),
                                QStringLiteral("continue insecure connection: "));
                }
                // Does not wait for the option call above, unlike disconnectInsecure, which awaits
                // its call before it closes the connection.
                if (manager) manager->dismissAll();
            };
            CustomAlertDialog::Options o;
            o.content = content();
            o.actions = {dialogButton(services, QStringLiteral("Continue"), continueSession, outlined()),
                         dialogButton(services, QStringLiteral("Disconnect"), disconnect)};
            // Both keyboard ways out lead to the refusal, so the connection is accepted by the
            // Continue button alone.
            o.onSubmit = disconnect;
            o.onCancel = disconnect;
            return new CustomAlertDialog(std::move(o));
        };
        runDetached(dialogManager.show<bool>(builder, showOptions), QStringLiteral("message box: "));
        return;
    }

    // The flags are independent readings of the type word. "custom-nocancel-info" and "error" get
    // OK alone, "connecting" gets Cancel alone, and "wait-remote-accept-nook" loses OK because it
    // contains "nook" but keeps Cancel.
    const bool hasOk = !(type == QLatin1String("connecting") || type == QLatin1String("success") ||
                         type.contains(QLatin1String("nook")));
    const bool hasCancel = !(type.contains(QLatin1String("error")) || type.contains(QLatin1String("nocancel")) ||
                             type == QLatin1String("restarting"));
    const bool hasClose = type.contains(QLatin1String("hasclose"));
    // The title is compared as the untranslated key, so a caller must not pass a translated one.
    // The timeout is tested here because the Reconnect button dereferences it.
    const bool hasReconnect =
        options.reconnect && title == QLatin1String("Connection Error") && options.reconnectTimeout;

    // A given onSubmit replaces the default action. Without one, OK also closes the connection,
    // except for "custom" types and in a port forward window: "error" closes it, "custom-error"
    // just takes the box away.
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
        // front puts each button before those already there, so they are added from right to left.
        // With all of them present the row reads JumpLink, Reconnect, Close, Cancel, OK.
        std::vector<QWidget *> buttons;
        auto front = [&buttons](QWidget *w) { buttons.insert(buttons.begin(), w); };
        if (hasOk) {
            if (options.submitTimeout)
                front(new CountDownButton(services, QStringLiteral("OK"), submit, *options.submitTimeout, true));
            else front(dialogButton(services, QStringLiteral("OK"), submit));
        }
        if (hasCancel) front(dialogButton(services, QStringLiteral("Cancel"), cancel, outlined()));
        if (hasClose) front(dialogButton(services, QStringLiteral("Close"), cancel));
        if (hasReconnect) {
            // Created without an action, since the action needs a pointer to the button itself and
            // is set afterwards. If the manager is gone by the time of the press, no reconnect is
            // started.
            auto *button =
                new CountDownButton(services, QStringLiteral("Reconnect"), {}, *options.reconnectTimeout, false);
            QPointer<CountDownButton> weakButton(button);
            button->setOnPressed([weakButton, manager, sessionId, reconnect = options.reconnect] {
                if (weakButton) weakButton->setOnPressed({}); // pressable once
                if (manager) reconnect(sessionId, false);
            });
            front(button);
        }
        // The button appears for a link of any form, but a press opens only one that starts with
        // "http".
        if (!link.isEmpty())
            front(dialogButton(services, QStringLiteral("JumpLink"), [services, link] {
                if (link.startsWith(QLatin1String("http"))) openHttpUrl(services, link);
            }));

        CustomAlertDialog::Options o;
        o.content = content();
        o.content->setProperty("selectable", true);
        o.actions = std::move(buttons);
        o.maxContentWidth = 500;
        // A box without an OK button has no submit action either, so "connecting" cannot be
        // submitted from the keyboard.
        if (hasOk) o.onSubmit = submit;
        // Escape takes away every box the user can close by a button, and an
        // error box, which has no Cancel.
        if (hasCancel || hasClose || type.contains(QLatin1String("error"))) o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    };
    runDetached(dialogManager.show<bool>(builder, showOptions), QStringLiteral("message box: "));
}

} // namespace velmora
