/*
 * Draws a member's orders or renewal requests as cards, and the row of service buttons that lead
 * to the web site. The view keeps no records itself: it reads rows, page, total, loading and error
 * state from the shared controller and redraws when that controller signals a change. Each JSON
 * row first becomes a plain face of display strings and a tone, which a separate step then turns
 * into widgets. Paging and retry buttons just start a load on the controller; what they bring back
 * reaches the screen through the same change signal.
 */
#include "desktop/orvo/orvo_records.h"

#include "common/widgets/svg_icon.h"
#include "desktop/widgets/flow_layout.h"
#include "desktop/widgets/orvo_support_code.h"
#include "desktop/widgets/orvo_theme.h"
#include "orvo/orvo_lease.h"
#include "platform/async_util.h"

#include <QBoxLayout>
#include <QProgressBar>

#include <cmath>

namespace velmora {
namespace {

using nlohmann::ordered_json;

// Serves the page arithmetic in rebuild() alone: it decides whether paging shows and how many
// pages there are. The card loop ignores it and draws as many rows as the controller holds.
constexpr int kPageSize = 10;

const QByteArray kOpenWindowSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19 19H5V5h7V3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14c1.1 0 2-.9 2-2v-7h-2v7zM14 3v2h3.59l-9.83 9.83 1.41 1.41L19 6.41V10h2V3h-7z"/></svg>)");
const QByteArray kPreviousSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M15.41 7.41L14 6l-6 6 6 6 1.41-1.41L10.83 12z"/></svg>)");
const QByteArray kNextSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M10 6L8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z"/></svg>)");

// A value as received, as text; none when it is missing or null.
std::optional<QString> shown(const ordered_json &row, const char *key) {
    // find() gives end() for an absent key and also for a row that is no JSON object, so both end
    // as "no value" without an exception.
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // Integers are tested first because is_number() accepts them too. Through the double branch
    // 1234567 would come out as 1.23457e+06, since QString::number keeps six significant digits by
    // default.
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    if (it->is_number()) return QString::number(it->get<double>());
    // What is left here is a boolean, an array or an object, which appears as its JSON text, for
    // example true.
    return QString::fromStdString(it->dump());
}

// The substitute stands in for a missing or null value. An empty string counts as a value and is
// returned as it is.
QString shownOr(const ordered_json &row, const char *key, const QString &substitute) {
    return shown(row, key).value_or(substitute);
}

// Works on its own copy of the font, so the caller must hand the result to setFont() for it to
// take effect.
QFont sized(QFont f, int px, bool bold = false) {
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// A rounded outline that reads on both looks (a styled panel's frame
// vanishes on the dark one).
void outline(QFrame *frame, const QString &name) {
    // The name ties the rule to this one frame. QLabel derives from QFrame, so a bare QFrame
    // selector would draw the border round the labels inside as well. The same name serves to look
    // widgets up later, as cards() does.
    frame->setObjectName(name);
    frame->setStyleSheet(
        QStringLiteral("QFrame#%1 { border: 1px solid rgba(128,128,128,90); border-radius: 10px; }").arg(name));
}

// The text sits in a vertical layout that callers may extend through layout(); the error panel
// puts its retry button there.
QFrame *panel(const QString &text, QWidget *parent, const QString &name) {
    auto *frame = new QFrame(parent);
    outline(frame, name);
    auto *col = new QVBoxLayout(frame);
    auto *label = new QLabel(text, frame);
    label->setObjectName(QStringLiteral("OrvoRecordsPanelText"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    col->addWidget(label);
    return frame;
}

// Cuts a label's text to its width with an ellipsis whenever it is resized.
class ElidingTitle : public QObject {
public:
    // The label is the parent, so the filter dies with it and label_ cannot dangle. The full text
    // is kept here because the label's own text gets overwritten by the cut one.
    ElidingTitle(QLabel *label, QString text) : QObject(label), label_(label), text_(std::move(text)) {
        label->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == label_ && event->type() == QEvent::Resize) {
            // The cut starts from the full text, not from what the label shows, so a title
            // shortened in a narrow window grows back when the window widens.
            const QString cut = label_->fontMetrics().elidedText(text_, Qt::ElideRight, label_->width());
            // Setting a label's text asks for a new layout, so an unchanged result is not set
            // again during a resize.
            if (label_->text() != cut) label_->setText(cut);
        }
        // False lets the label go on to handle the resize itself.
        return false;
    }

private:
    QLabel *label_;
    QString text_;
};

QWidget *recordCard(const OrvoRecordFace &face, QWidget *parent) {
    auto *card = new QFrame(parent);
    outline(card, QStringLiteral("OrvoRecordCard"));
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(6);
    auto *head = new QHBoxLayout;
    auto *title = new QLabel(card);
    title->setObjectName(QStringLiteral("OrvoRecordTitle"));
    title->setFont(sized(title->font(), 15, true));
    title->setText(face.title);
    // The tooltip keeps the whole title within reach once the visible one has been cut.
    title->setToolTip(face.title);
    title->setMinimumWidth(40);
    // Ignored takes the text's own width out of the layout: the title gets what the pill and the
    // amount leave over, down to 40 pixels. With a normal policy a long title would widen the card
    // instead of being cut, and each cut would change the wanted width again.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    head->addWidget(title, 1);
    auto *pill = new OrvoTag(face.pill, face.pillTone, card);
    pill->setObjectName(QStringLiteral("OrvoRecordPill"));
    head->addWidget(pill);
    auto *amount = new QLabel(face.amount, card);
    amount->setObjectName(QStringLiteral("OrvoRecordAmount"));
    amount->setFont(sized(amount->font(), 15, true));
    head->addWidget(amount);
    col->addLayout(head);
    auto *details = new QWidget(card);
    auto *flow = new FlowLayout(details, 12);
    for (const QString &d : face.details) {
        auto *label = new QLabel(d, details);
        label->setObjectName(QStringLiteral("OrvoRecordDetail"));
        flow->addWidget(label);
    }
    auto *small = new QLabel(face.smallDetail, details);
    small->setObjectName(QStringLiteral("OrvoRecordDetail"));
    small->setFont(sized(small->font(), 12));
    flow->addWidget(small);
    col->addWidget(details);
    for (const QString &line : face.extra) {
        auto *label = new QLabel(line, card);
        label->setObjectName(QStringLiteral("OrvoRecordExtra"));
        label->setWordWrap(true);
        col->addWidget(label);
    }
    // The title is cut to one line with an ellipsis at the width it gets.
    new ElidingTitle(title, face.title);
    return card;
}

} // namespace

OrvoRecordFace orvoOrderFace(const ordered_json &row) {
    OrvoRecordFace f;
    const QString status = shownOr(row, "status", {});
    // The comma joins both assignments into one statement, which keeps the else-if chain intact
    // without braces. An unknown or missing status ends in the grey last branch.
    if (status == QLatin1String("ACTIVE")) f.pill = QStringLiteral("有效"), f.pillTone = orvo_tone::green;
    else if (status == QLatin1String("EXPIRED")) f.pill = QStringLiteral("已到期"), f.pillTone = orvo_tone::grey;
    else if (status == QLatin1String("RELEASED")) f.pill = QStringLiteral("已釋放"), f.pillTone = orvo_tone::grey;
    else if (status == QLatin1String("RECORDED")) f.pill = QStringLiteral("已記錄"), f.pillTone = orvo_tone::blue;
    else f.pill = QStringLiteral("待確認"), f.pillTone = orvo_tone::grey;
    f.title = shownOr(row, "orderId", QStringLiteral("—"));
    // A missing amount reads as "NT$ 0" on an order, whereas a renewal shows a dash.
    f.amount = QStringLiteral("NT$ ") + shownOr(row, "amount", QStringLiteral("0"));
    f.details = {shownOr(row, "computerCode", QStringLiteral("—")) + QStringLiteral(" · ") +
                     shownOr(row, "planName", QStringLiteral("雲電腦")),
                 shownOr(row, "orderTypeText", QStringLiteral("訂單"))};
    f.smallDetail = QStringLiteral("訂單期間：") + shownOr(row, "periodStart", QStringLiteral("—")) +
                    QStringLiteral(" → ") + shownOr(row, "periodEnd", QStringLiteral("—")) + QStringLiteral("（台灣）");
    // A refund that is no number is no refund to show.
    auto refund = row.find("refundAmount");
    // The number test must come before get<double>(), which throws on a string. It also means
    // shown() has a value to dereference. 300 adds the line "NT$ 300"; 0, a negative number or the
    // text "300" adds none.
    if (refund != row.end() && refund->is_number() && refund->get<double>() > 0)
        f.extra << QStringLiteral("退款紀錄：NT$ ") + *shown(row, "refundAmount");
    return f;
}

OrvoRecordFace orvoRenewalFace(const ordered_json &row) {
    OrvoRecordFace f;
    auto status = row.find("status");
    // An absent, null, textual or fractional status leaves this empty, and an empty optional
    // equals none of 0, 1 and 2. The row then gets the grey pill rather than passing for 0, the
    // pending state.
    const std::optional<qint64> code = status != row.end() && status->is_number_integer()
                                           ? std::optional<qint64>(status->get<qint64>())
                                           : std::nullopt;
    if (code == 0) f.pill = QStringLiteral("待審核"), f.pillTone = orvo_tone::amber;
    else if (code == 1) f.pill = QStringLiteral("已通過"), f.pillTone = orvo_tone::green;
    else if (code == 2) f.pill = QStringLiteral("未通過"), f.pillTone = orvo_tone::red;
    else f.pill = QStringLiteral("待確認"), f.pillTone = orvo_tone::grey;
    f.title = QStringLiteral("續費申請 #") + shownOr(row, "id", {});
    f.amount = QStringLiteral("NT$ ") + shownOr(row, "transfer_amount", QStringLiteral("—"));
    f.details = {QStringLiteral("續費電腦：") + shownOr(row, "computers", QStringLiteral("—")),
                 QStringLiteral("續費 ") + shownOr(row, "lease_time", QStringLiteral("—")) + QStringLiteral(" 天")};
    // The row must be a JSON object here, because value() throws on other types where find() would
    // not. A missing createdAt reaches orvoDate() as a JSON null.
    f.smallDetail =
        QStringLiteral("提交：") + orvoDate(row.value("createdAt", ordered_json())) + QStringLiteral("（台灣）");
    // Missing, null and empty remarks are treated alike: no extra line is added.
    const QString remarks = shownOr(row, "remarks", {});
    if (!remarks.isEmpty()) f.extra << QStringLiteral("備註：") + remarks;
    return f;
}

// The controller is held by reference and must outlive the view. The constructor builds the fixed
// frame (heading, description, body, paging row); the contents of the body belong to rebuild().
OrvoRecordsView::OrvoRecordsView(OrvoController &controller, QWidget *parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("OrvoRecordsView"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("OrvoRecordsHeading"));
    heading_->setFont(sized(heading_->font(), 19, true));
    col->addWidget(heading_);
    description_ = new QLabel(this);
    description_->setWordWrap(true);
    col->addWidget(description_);
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("OrvoRecordsBody"));
    auto *bodyCol = new QVBoxLayout(body_);
    bodyCol->setContentsMargins(0, 0, 0, 0);
    bodyCol->setSpacing(10);
    col->addWidget(body_);

    paging_ = new QWidget(this);
    auto *row = new QHBoxLayout(paging_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    const QColor grey(0xFF7F7F7F);
    previous_ = new QToolButton(paging_);
    previous_->setObjectName(QStringLiteral("OrvoRecordsPrevious"));
    previous_->setIcon(svgIcon(kPreviousSvg, grey));
    previous_->setToolTip(QStringLiteral("上一頁"));
    previous_->setAutoRaise(true);
    row->addWidget(previous_);
    pageText_ = new QLabel(paging_);
    pageText_->setObjectName(QStringLiteral("OrvoRecordsPage"));
    row->addWidget(pageText_);
    next_ = new QToolButton(paging_);
    next_->setObjectName(QStringLiteral("OrvoRecordsNext"));
    next_->setIcon(svgIcon(kNextSvg, grey));
    next_->setToolTip(QStringLiteral("下一頁"));
    next_->setAutoRaise(true);
    row->addWidget(next_);
    row->addStretch(1);
    col->addWidget(paging_);
    // The page number is read at the click, not when the button was connected. No lower bound is
    // checked here: rebuild() disables this button on page 1, and the next button on the last
    // page.
    connect(previous_, &QToolButton::clicked, this, [this] {
        runDetached(controller_.loadMember(kind_, controller_.memberPage() - 1), QStringLiteral("ORVO records: "));
    });
    connect(next_, &QToolButton::clicked, this, [this] {
        runDetached(controller_.loadMember(kind_, controller_.memberPage() + 1), QStringLiteral("ORVO records: "));
    });
    connect(&controller_, &OrvoController::changed, this, &OrvoRecordsView::rebuild);
    // Fills the view from the controller's present state, which may have been loaded before this
    // view began listening.
    rebuild();
}

// Switches the wording and the row format, then redraws what the controller holds. It starts no
// load, so fetching the rows of the new kind is up to the caller.
void OrvoRecordsView::setKind(const QString &kind) {
    kind_ = kind;
    rebuild();
}

QList<QWidget *> OrvoRecordsView::cards() const {
    QList<QWidget *> out;
    // Cards replaced by rebuild() stay children of the body until the event loop deletes them, and
    // are told apart by being hidden. isHidden() rather than isVisible() is used so that current
    // cards still count while the view itself is off screen.
    for (QWidget *w : body_->findChildren<QWidget *>(QStringLiteral("OrvoRecordCard"), Qt::FindDirectChildrenOnly))
        if (!w->isHidden()) out << w;
    return out;
}

void OrvoRecordsView::rebuild() {
    // "orders" is the one kind tested for; another value gets the renewal heading and the renewal
    // format.
    const bool orders = kind_ == QLatin1String("orders");
    heading_->setText(orders ? QStringLiteral("我的訂單") : QStringLiteral("續費紀錄"));
    description_->setText(
        orders ? QStringLiteral("直接查詢會員網站的訂單與付款紀錄。電腦目前是否可連線，請以「我的電腦」為準。")
               : QStringLiteral("查看已提交的續費申請與審核結果。"));
    const bool loading = controller_.memberLoading();
    const QString &error = controller_.memberError();
    const auto &rows = controller_.memberRows();
    const qint64 total = controller_.memberTotal();
    const int page = controller_.memberPage();

    // The page is built anew only when what it shows changed (the session
    // poll notifies every two seconds).
    const QString key = kind_ + QString::number(loading) + error + QString::number(page) + QString::number(total) +
                        QString::fromStdString(rows.dump());
    // Whatever the body's content depends on has to be part of the key, or a change to it would
    // not be drawn. With an equal key the existing cards and the retry button stay in place, along
    // with any keyboard focus.
    if (key != shownKey_) {
        shownKey_ = key;
        for (QWidget *child : body_->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // deleteLater() waits for the event loop, as the retry button in this body may be the
            // very widget whose click led here. Hiding comes first so that the old widgets take no
            // room in the layout beside the new ones meanwhile.
            child->hide();
            child->deleteLater();
        }
        // The cast relies on the constructor having given the body a QVBoxLayout; changing the
        // layout type there means changing it here.
        auto *bodyCol = static_cast<QVBoxLayout *>(body_->layout());
        // The order sets the precedence: loading hides an earlier error, and an error hides any
        // rows still held. The empty panel therefore appears only after a load that is neither
        // running nor failed.
        if (loading) {
            auto *bar = new QProgressBar(body_);
            bar->setObjectName(QStringLiteral("OrvoRecordsLoading"));
            // An equal minimum and maximum of 0 turns the bar into a busy indicator without a
            // percentage.
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setFixedHeight(3);
            bodyCol->addWidget(bar);
        } else if (!error.isEmpty()) {
            QFrame *failed = panel(error, body_, QStringLiteral("OrvoRecordsError"));
            auto *retry = new QPushButton(QStringLiteral("重試載入"), failed);
            retry->setObjectName(QStringLiteral("OrvoRecordsRetry"));
            styleOrvoButton(retry, OrvoButtonRole::outlined);
            failed->layout()->addWidget(retry);
            // The alignment can be set only once the button is in the layout, since it is looked
            // up there. It keeps the button at its natural width instead of stretched across the
            // panel.
            failed->layout()->setAlignment(retry, Qt::AlignHCenter);
            connect(retry, &QPushButton::clicked, this, [this] {
                // Asks again for the page the controller stands on, so a failure on page 3 retries
                // page 3.
                runDetached(controller_.loadMember(kind_, controller_.memberPage()), QStringLiteral("ORVO records: "));
            });
            bodyCol->addWidget(failed);
        } else if (!rows.empty()) {
            for (const auto &r : rows) {
                const OrvoRecordFace face = orders ? orvoOrderFace(r) : orvoRenewalFace(r);
                bodyCol->addWidget(recordCard(face, body_));
            }
        } else {
            QFrame *empty = panel(QStringLiteral("目前沒有紀錄"), body_, QStringLiteral("OrvoRecordsEmpty"));
            bodyCol->addWidget(empty);
        }
    }

    // Paging is worked out on each call, outside the key test. A total of 10 fits one page and
    // hides the row; 11 shows it.
    const bool paged = !loading && error.isEmpty() && total > kPageSize;
    paging_->setVisible(paged);
    if (paged) {
        // Rounds up: 20 records give 29 / 10 = 2 pages, 21 give 30 / 10 = 3.
        const qint64 pages = (total + kPageSize - 1) / kPageSize;
        pageText_->setText(QStringLiteral("第 %1 / %2 頁").arg(page).arg(pages));
        previous_->setEnabled(page >= 2);
        // Pages count from 1. With 21 records page 2 still has a next one (20 < 21) and page 3 has
        // not (30 < 21 fails). Widening before the multiplication keeps a large page number from
        // overflowing int.
        next_->setEnabled(qint64(page) * kPageSize < total);
    }
}

// The buttons carry no member state; they forward clicks to the callbacks in the actions. The
// guide targets are used during construction and not kept.
OrvoServicesPanel::OrvoServicesPanel(OrvoServicesActions actions, OrvoGuideTargets &targets, QWidget *parent)
    : QFrame(parent) {
    outline(this, QStringLiteral("OrvoServicesPanel"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 12, 16, 12);
    col->setSpacing(8);
    auto *heading = new QLabel(QStringLiteral("會員服務"), this);
    heading->setFont(sized(heading->font(), 15, true));
    col->addWidget(heading);
    auto *buttons = new QHBoxLayout;
    // Copied so that the click handlers own their callback; the actions parameter is gone once the
    // constructor returns.
    auto open = actions.openAccountPage;
    renew_ = new QPushButton(QStringLiteral("申請續費"), this);
    renew_->setObjectName(QStringLiteral("OrvoServiceRenew"));
    styleOrvoButton(renew_, OrvoButtonRole::outlined);
    renew_->setIcon(svgIcon(kOpenWindowSvg, orvoTheme(palette()).primary));
    // The handler passes a site path and a window title, leaving the address to the callback. An
    // unset callback makes the click do nothing.
    connect(renew_, &QPushButton::clicked, this, [open] {
        if (open) open(QStringLiteral("/"), QStringLiteral("續費申請"));
    });
    buttons->addWidget(renew_);
    reserve_ = new QPushButton(QStringLiteral("套餐預定"), this);
    reserve_->setObjectName(QStringLiteral("OrvoServiceReserve"));
    styleOrvoButton(reserve_, OrvoButtonRole::outlined);
    connect(reserve_, &QPushButton::clicked, this, [open] {
        if (open) open(QStringLiteral("/reservation/"), QStringLiteral("套餐預定"));
    });
    buttons->addWidget(reserve_);
    site_ = new QPushButton(QStringLiteral("完整會員網站"), this);
    site_->setObjectName(QStringLiteral("OrvoServiceMemberSite"));
    styleOrvoButton(site_, OrvoButtonRole::outlined);
    // Registers the button under the key "portal", so the key must stay the same text wherever
    // this target is looked up.
    targets[QStringLiteral("portal")].attach(site_);
    auto memberSite = actions.memberSite;
    connect(site_, &QPushButton::clicked, this, [memberSite] {
        if (memberSite) memberSite();
    });
    buttons->addWidget(site_);
    // The trailing stretch takes the spare width, which keeps the three buttons together at the
    // leading edge.
    buttons->addStretch(1);
    col->addLayout(buttons);
    auto *note = new QLabel(QStringLiteral("申請操作會開啟瀏覽器，首次使用需在網頁登入。"), this);
    note->setFont(sized(note->font(), 12));
    note->setWordWrap(true);
    col->addWidget(note);
}

} // namespace velmora
