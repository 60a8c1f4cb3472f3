/*
 * Shows a member's computers, orders and renewals from the controller's state and passes the
 * member's actions back to it. The controller's changed signal leads to rebuild(), while typing
 * and the filter chips go straight to rebuildComputers(). That method picks the rows, keeps one
 * card per computer id, fills it with present() and hands the list to the grid for placing. A
 * timer reads the session states and, less often, refreshes from the service. Cards report a
 * computer id, not a row, so a press acts on the current list. The controller must outlive the
 * dashboard.
 */
#include "desktop/orvo/orvo_dashboard.h"

#include "common/widgets/svg_icon.h"
#include "desktop/orvo/orvo_records.h"
#include "desktop/widgets/orvo_support_code.h"
#include "desktop/widgets/orvo_theme.h"
#include "orvo/orvo_lease.h"
#include "platform/async_util.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVariantAnimation>

#include <algorithm>

namespace velmora {
namespace {

using nlohmann::ordered_json;

constexpr int kPollMs = 2000;
// 15 ticks of 2000 ms make one silent refresh every 30 seconds. The sync line in rebuildOverview()
// states that figure as fixed text, so it must change along with these two.
constexpr int kSilentRefreshTicks = 15;
// Used between columns and between rows. The columns fit the grid's width only if
// orvoCardColumns() reckons with the same gap.
constexpr int kGap = 14;
constexpr int kMaxWidth = 1440;
// Width of the button column when a card stands side by side, see arrange().
constexpr int kSideColumn = 200;

// The icons fill with currentColor instead of a fixed colour; each svgIcon() call names the colour
// to use.
const QByteArray kDesktopSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M21 3H3c-1.1 0-2 .9-2 2v11c0 1.1.9 2 2 2h6v2H7v2h10v-2h-2v-2h6c1.1 0 2-.9 2-2V5c0-1.1-.9-2-2-2zm0 13H3V5h18v11z"/></svg>)");
const QByteArray kPencilSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04a1 1 0 0 0 0-1.41l-2.34-2.34a1 1 0 0 0-1.41 0l-1.83 1.83 3.75 3.75 1.83-1.83z"/></svg>)");
const QByteArray kRefreshSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M17.65 6.35A7.958 7.958 0 0 0 12 4a8 8 0 1 0 7.73 10h-2.08A6 6 0 1 1 12 6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z"/></svg>)");
const QByteArray kArrowSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 4l-1.41 1.41L16.17 11H4v2h12.17l-5.58 5.59L12 20l8-8z"/></svg>)");
const QByteArray kOpenWindowSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19 19H5V5h7V3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14c1.1 0 2-.9 2-2v-7h-2v7zM14 3v2h3.59l-9.83 9.83 1.41 1.41L19 6.41V10h2V3h-7z"/></svg>)");
const QByteArray kToolSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M22.7 19l-9.1-9.1c.9-2.3.4-5-1.5-6.9-2-2-5-2.4-7.4-1.3L9 6 6 9 1.6 4.7C.4 7.1.9 10.1 2.9 12.1c1.9 1.9 4.6 2.4 6.9 1.5l9.1 9.1c.4.4 1 .4 1.4 0l2.3-2.3c.5-.4.5-1.1.1-1.4z"/></svg>)");
const QByteArray kClockSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 18a8 8 0 1 1 0-16 8 8 0 0 1 0 16zm.5-13H11v6l5.25 3.15.75-1.23-4.5-2.67z"/></svg>)");
const QByteArray kCalendarBusySvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M9.31 17l2.44-2.44L14.19 17l1.06-1.06-2.44-2.44 2.44-2.44-1.06-1.06-2.44 2.44-2.44-2.44-1.06 1.06 2.44 2.44-2.44 2.44L9.31 17zM19 3h-1V1h-2v2H8V1H6v2H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2V5a2 2 0 0 0-2-2zm0 16H5V8h14v11z"/></svg>)");
const QByteArray kClearSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19 6.41L17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z"/></svg>)");

// A missing key, a null or a value of another type gives an empty text, so an incomplete row never
// throws here.
QString textIn(const ordered_json &row, const char *key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Gives 0 when the row has no whole number as its id.
qint64 idOf(const ordered_json &row) {
    auto it = row.find("computerId");
    return it != row.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

// Anything but renewals becomes "orders", computers included, so the callers check for the
// computers section before they ask.
QString sectionKind(OrvoDashboard::Section s) {
    return s == OrvoDashboard::Section::renewals ? QStringLiteral("renewals") : QStringLiteral("orders");
}

// Only a JSON true counts. The number 1 and the text "true" are other JSON types and do not
// compare equal to it.
bool connectable(const ordered_json &row) {
    auto it = row.find("canConnect");
    return it != row.end() && *it == true;
}

QColor toneColour(OrvoPillTone tone) {
    switch (tone) {
    case OrvoPillTone::blue:
        return orvo_tone::blue;
    case OrvoPillTone::green:
        return orvo_tone::green;
    case OrvoPillTone::amber:
        return orvo_tone::amber;
    case OrvoPillTone::grey:
        return orvo_tone::grey;
    }
    // Reached only by a value outside the enumeration. The switch has no default so that a
    // compiler can warn when a new tone lacks its case.
    return orvo_tone::grey;
}

QFont sized(QFont f, int px, bool bold = false) {
    f.setPixelSize(px);
    if (bold) f.setWeight(QFont::DemiBold);
    return f;
}

// Keeps the alpha as the first two digits, which plain name() would drop: grey 128 at an opacity
// of 0.08 becomes #14808080.
QString colourCss(const QColor &c) { return c.name(QColor::HexArgb); }

QLabel *badgeLabel(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::RichText);
    return l;
}

// The label reads rich text, so the text is escaped before it goes between the tags. The
// accessible name takes it plain, without the dot and the markup.
void setBadge(QLabel *label, const QString &text, const QColor &colour) {
    label->setText(QStringLiteral("<span style=\"color:%1\">●</span> <span style=\"color:%1\">%2</span>")
                       .arg(colour.name(), text.toHtmlEscaped()));
    label->setAccessibleName(text);
}

// A style sheet is parsed again on every set: the dashboard rebuilds often.
void setStyleSheetIfChanged(QWidget *w, const QString &sheet) {
    if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

// A filter chip: outlined; the chosen one filled with the accent so that it
// stands out on either look.
QString chipStyle(const QPalette &palette, bool selected) {
    const OrvoTheme theme = orvoTheme(palette);
    if (selected)
        return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %1; border-radius: 6px; "
                              "padding: 3px 12px; }")
            .arg(theme.primary.name(), theme.onPrimary.name());
    // The text colour at 35 % opacity gives an outline that follows the look. It has to be written
    // with HexArgb below, or the opacity would be lost.
    QColor edge = palette.color(QPalette::WindowText);
    edge.setAlphaF(0.35);
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                          "border-radius: 6px; padding: 3px 12px; }")
        .arg(palette.color(QPalette::WindowText).name(), edge.name(QColor::HexArgb));
}

// Text that differs keeps the label from laying itself out again.
void setTextIfChanged(QLabel *label, const QString &text) {
    if (label->text() != text) label->setText(text);
}

} // namespace

// ---------------------------------------------------------------- card

OrvoComputerCard::OrvoComputerCard(QWidget *parent) : QFrame(parent) {
    // The parts are made once here and filled by present(), which may run any number of times. The
    // card has two halves, info_ and buttons_, so that arrange() can turn it by changing layout
    // directions without moving a widget.
    setObjectName(QStringLiteral("OrvoComputerCard"));
    // The card draws its own background and outline in paintEvent().
    setAttribute(Qt::WA_StyledBackground, false);
    info_ = new QWidget(this);
    auto *col = new QVBoxLayout(info_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    icon_ = new QLabel(info_);
    icon_->setPixmap(svgIcon(kDesktopSvg, orvo_tone::blue).pixmap(22, 22));
    header->addWidget(icon_);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    title_ = new QLabel(info_);
    title_->setObjectName(QStringLiteral("OrvoCardTitle"));
    title_->setFont(sized(title_->font(), 15, true));
    // With the width hint ignored, a long title is clipped instead of forcing the card wider than
    // its column. The subtitle and the message are treated alike.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitle_ = new QLabel(info_);
    subtitle_->setFont(sized(subtitle_->font(), 12));
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(title_);
    names->addWidget(subtitle_);
    header->addLayout(names, 1);
    rename_ = new QToolButton(info_);
    rename_->setObjectName(QStringLiteral("OrvoRenameButton"));
    rename_->setAutoRaise(true);
    rename_->setIcon(svgIcon(kPencilSvg, QColor(0xFF7F7F7F)));
    rename_->setToolTip(QStringLiteral("自訂名稱"));
    rename_->setAccessibleName(QStringLiteral("自訂名稱"));
    header->addWidget(rename_);
    pill_ = new OrvoTag(QString(), orvo_tone::grey, info_);
    header->addWidget(pill_);
    col->addLayout(header);

    leaseLine_ = new QFrame(info_);
    // The style sheet written in present() selects the line by this name; with another name the
    // line would lose its tint and text colour.
    leaseLine_->setObjectName(QStringLiteral("OrvoLeaseLine"));
    auto *lease = new QHBoxLayout(leaseLine_);
    lease->setContentsMargins(8, 4, 8, 4);
    leaseIcon_ = new QLabel(leaseLine_);
    leaseText_ = new QLabel(leaseLine_);
    leaseDate_ = new QLabel(leaseLine_);
    leaseDate_->setFont(sized(leaseDate_->font(), 11));
    lease->addWidget(leaseIcon_);
    lease->addWidget(leaseText_, 1);
    lease->addWidget(leaseDate_);
    col->addWidget(leaseLine_);

    message_ = new QLabel(info_);
    message_->setFont(sized(message_->font(), 11));
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    col->addWidget(message_);

    buttons_ = new QWidget(this);
    auto *row = new QBoxLayout(QBoxLayout::LeftToRight, buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    connect_ = new QPushButton(buttons_);
    connect_->setObjectName(QStringLiteral("OrvoConnectButton"));
    styleOrvoButton(connect_, OrvoButtonRole::raised);
    repair_ = new QPushButton(QStringLiteral("修復"), buttons_);
    repair_->setObjectName(QStringLiteral("OrvoRepairButton"));
    repair_->setIcon(svgIcon(kToolSvg, QColor(0xFF7F7F7F)));
    styleOrvoButton(repair_, OrvoButtonRole::outlined);
    row->addWidget(connect_, 1);
    row->addWidget(repair_, 1);

    // arrange() casts this layout and that of the buttons back to QBoxLayout, so neither may
    // become a grid or form layout.
    auto *outer = new QBoxLayout(QBoxLayout::TopToBottom, this);
    outer->setContentsMargins(16, 14, 16, 14);
    outer->setSpacing(10);
    outer->addWidget(info_);
    outer->addWidget(buttons_);

    // The id is read at the press, not when the connection is made, so it is the one that the last
    // present() set.
    connect(connect_, &QPushButton::clicked, this, [this] { emit connectPressed(computerId_); });
    connect(rename_, &QToolButton::clicked, this, [this] { emit renamePressed(computerId_); });
    connect(repair_, &QPushButton::clicked, this, [this] { emit repairPressed(computerId_); });

    accentAnimation_ = new QVariantAnimation(this);
    accentAnimation_->setDuration(220);
    connect(accentAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        // The animation moves outline_ alone; outlineTarget_ already holds the colour it is
        // heading for.
        outline_ = v.value<QColor>();
        update();
    });
}

// Upright, the buttons lie in a row under the info; side by side, they are stacked in a column to
// its right. present() calls this on each update, and the early return spares the layouts when
// nothing turns.
void OrvoComputerCard::arrange(bool sideBySide) {
    if (sideBySide == sideBySide_) return;
    sideBySide_ = sideBySide;
    auto *outer = static_cast<QBoxLayout *>(layout());
    auto *row = static_cast<QBoxLayout *>(buttons_->layout());
    outer->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    row->setDirection(sideBySide ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    if (sideBySide) buttons_->setFixedWidth(kSideColumn);
    else {
        // setFixedWidth() had set both the minimum and the maximum. Both must be released, or the
        // buttons would stay 200 pixels wide after turning upright.
        buttons_->setMinimumWidth(0);
        buttons_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // Side by side, the info takes all the width that the button column leaves.
    outer->setStretchFactor(info_, sideBySide ? 1 : 0);
}

// Moves the outline to a new colour. The comparison is with the target, not the colour now shown,
// so a present() that comes in mid-animation with the same state does not start it again. A card
// that is hidden or has no colour yet takes the new one at once.
void OrvoComputerCard::accent(const QColor &target) {
    if (target == outlineTarget_) return;
    outlineTarget_ = target;
    if (!outline_.isValid() || !isVisible()) {
        outline_ = target;
        update();
        return;
    }
    accentAnimation_->stop();
    // Starting from the colour now on screen avoids a jump when the target changes before the last
    // animation has ended.
    accentAnimation_->setStartValue(outline_);
    accentAnimation_->setEndValue(target);
    accentAnimation_->start();
}

// Fills the whole card from one view. The view is worked out by the dashboard, which also decides
// which buttons are enabled; nothing is asked of the controller here.
void OrvoComputerCard::present(const View &v) {
    const ordered_json &row = v.row;
    computerId_ = idOf(row);
    const bool canConnect = connectable(row);
    // An alias of blanks alone counts as none. With alias "Work", number "A-1" and name "Basic",
    // the title is "Work" and the subtitle "A-1 · Basic"; without the alias they are "A-1" and
    // "Basic".
    const QString alias = textIn(row, "alias").trimmed();
    const QString number = textIn(row, "number");
    const QString name = textIn(row, "name");
    const QString heading = alias.isEmpty() ? number : alias;
    setTextIfChanged(title_, heading);
    title_->setToolTip(heading);
    setTextIfChanged(subtitle_, alias.isEmpty() ? name : number + QStringLiteral(" · ") + name);
    rename_->setEnabled(v.renameEnabled);

    const OrvoPill pill = orvoStatePill(v.state, canConnect);
    pill_->set(pill.text, toneColour(pill.tone));
    pill_->setToolTip((canConnect ? QStringLiteral("可連線") : textIn(row, "message")) + QStringLiteral(" · ") +
                      pill.description);

    // The key is tested first because reading a missing key of a const JSON object with [] is
    // undefined. A missing date is passed on as null.
    const ordered_json expires = row.contains("expiresAt") ? row["expiresAt"] : ordered_json();
    const OrvoLeaseUrgency urgency = orvoLeaseUrgency(expires, v.now);
    // The summary is taken apart at its separators: the first part becomes the text and the last,
    // if there are at least two, the date. split() returns one part even for an empty summary, so
    // first() has something to return.
    const QStringList parts = orvoLeaseSummary(expires, v.now).split(QStringLiteral(" · "));
    setTextIfChanged(leaseText_,
                     parts.first() + (urgency == OrvoLeaseUrgency::soon ? QStringLiteral(" · 即將到期") : QString()));
    setTextIfChanged(leaseDate_, parts.size() >= 2 ? parts.last() : QString());
    leaseDate_->setVisible(parts.size() >= 2);
    const bool warn = urgency == OrvoLeaseUrgency::soon || urgency == OrvoLeaseUrgency::expired;
    // Red is also what a lease without a warning gets here, but then only the key below uses it:
    // the icon is hidden and the line takes grey and the normal text colour.
    const QColor tone = orvoTone(this, urgency == OrvoLeaseUrgency::soon ? orvo_tone::amber : orvo_tone::red);
    // Written out: a style sheet's palette() reads the application's colours,
    // not this window's look.
    const QString text = palette().color(QPalette::Text).name();
    // The key holds all that the icon and the style sheet depend on, so they are written again
    // only when one of these changes. A new input to either must join the key, or the old look
    // would stay on screen.
    const QString key = QStringLiteral("%1|%2|%3").arg(int(urgency)).arg(tone.name(), text);
    if (key != shownKey_) {
        shownKey_ = key;
        leaseIcon_->setVisible(warn);
        if (warn)
            leaseIcon_->setPixmap(
                svgIcon(urgency == OrvoLeaseUrgency::soon ? kClockSvg : kCalendarBusySvg, tone).pixmap(14, 14));
        QColor back = warn ? tone : QColor(128, 128, 128);
        // A warning is tinted a little more strongly than the neutral line, 12 % against 8 %.
        back.setAlphaF(warn ? 0.12 : 0.08);
        leaseLine_->setStyleSheet(QStringLiteral("#OrvoLeaseLine { background: %1; border-radius: 6px; }"
                                                 "#OrvoLeaseLine QLabel { color: %2; }")
                                      .arg(colourCss(back), warn ? tone.name() : text));
    }

    message_->setVisible(!canConnect);
    if (!canConnect) {
        setTextIfChanged(message_, textIn(row, "message"));
        message_->setStyleSheet(QStringLiteral("color: %1;").arg(orvoTheme(palette()).error.name()));
    }

    const bool connected = v.state == QLatin1String("connected");
    const bool authorizing = v.state == QLatin1String("authorizing");
    connect_->setText(connected     ? QStringLiteral("開啟桌面")
                      : authorizing ? QStringLiteral("授權中")
                                    : QStringLiteral("連線"));
    connect_->setIcon(authorizing ? QIcon() : svgIcon(connected ? kOpenWindowSvg : kArrowSvg, QColor(Qt::white)));
    connect_->setEnabled(v.connectEnabled);
    repair_->setEnabled(v.repairEnabled);
    arrange(v.sideBySide);

    const bool busy =
        authorizing || v.state == QLatin1String("connecting") || v.state == QLatin1String("authenticating");
    // paintEvent() takes a target alpha of 255 as the sign of a lit card. The resting grey has
    // alpha 60 for that reason, and a colour meant to light the card must be opaque.
    accent(connected ? orvoTone(this, orvo_tone::green)
           : busy    ? orvoTone(this, orvo_tone::blue)
                     : QColor(128, 128, 128, 60));
}

void OrvoComputerCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The glow's pen is 4 wide and centred on the path, so it reaches 2 pixels outwards; the inset
    // of 2 keeps it within the widget.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath shape;
    shape.addRoundedRect(r, 12, 12);
    // Goes by the target, so the glow and the thicker line switch at once while the colour is
    // still moving.
    const bool lit = outlineTarget_.alpha() == 255;
    if (lit) {
        // A soft glow of the accent's tone.
        QColor glow = outline_;
        glow.setAlphaF(0.18);
        p.setPen(QPen(glow, 4));
        p.drawPath(shape);
    }
    // Filling after the glow covers its inner half and leaves just the outer rim.
    p.fillPath(shape, palette().color(QPalette::Base));
    p.setPen(QPen(outline_.isValid() ? outline_ : QColor(128, 128, 128, 60), lit ? 1.5 : 1));
    p.drawPath(shape);
}

// ---------------------------------------------------------------- grid

OrvoCardGrid::OrvoCardGrid(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Takes the cards in display order. Those that drop out are hidden, not deleted: the dashboard
// keeps them by id and hands them back when the search or filter lets them through again.
void OrvoCardGrid::setCards(QList<OrvoComputerCard *> cards, bool compact) {
    for (OrvoComputerCard *c : cards_)
        if (!cards.contains(c)) c->hide();
    cards_ = std::move(cards);
    compact_ = compact;
    for (OrvoComputerCard *c : cards_) {
        // setParent() hides a widget, so show() has to follow it.
        if (c->parentWidget() != this) c->setParent(this);
        c->show();
    }
    updateGeometry();
    // updateGeometry() brings no resize event if the grid's size stays the same, so the cards are
    // placed here directly.
    place(width(), true);
}

// Measures and places with the same loop, so that the height asked for and the one used agree;
// with apply false no card is moved. Each row is as high as its tallest card. Five cards in three
// columns with rows of 100 and 120 pixels give 100 + 14 + 120 = 234, and no cards give 0.
int OrvoCardGrid::place(int width, bool apply) const {
    if (cards_.isEmpty()) return 0;
    // The loop below steps by the number of columns, so it must be at least 1 for the loop to end.
    const OrvoCardColumns layout = orvoCardColumns(width, compact_);
    // Also written when only measuring, so it holds the columns of the width asked about last.
    columns_ = layout.columns;
    int y = 0;
    for (int start = 0; start < cards_.size(); start += layout.columns) {
        int rowHeight = 0;
        const int end = std::min<int>(start + layout.columns, cards_.size());
        for (int i = start; i < end; ++i) {
            const int w = int(layout.cardWidth);
            const int h =
                cards_[i]->hasHeightForWidth() ? cards_[i]->heightForWidth(w) : cards_[i]->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
        }
        if (apply)
            for (int i = start; i < end; ++i) {
                // Each position is worked out from the uncut card width, so cut fractions do not
                // add up: at a width of 300.5 the third card starts at 629, where summing whole
                // widths would give 628.
                const int x = int((layout.cardWidth + kGap) * (i - start));
                cards_[i]->setGeometry(x, y, int(layout.cardWidth), rowHeight);
            }
        y += rowHeight + kGap;
    }
    // The loop adds a gap after the last row too, which is taken off here.
    return y - kGap;
}

// The height is that of the present width, or of 320 if the grid is narrower. It holds for that
// width alone, which is why setCards() has the layout ask again.
QSize OrvoCardGrid::sizeHint() const { return {320, heightForWidth(std::max(width(), 320))}; }

int OrvoCardGrid::heightForWidth(int width) const { return place(width, false); }

void OrvoCardGrid::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place(width(), true);
}

// ---------------------------------------------------------------- dashboard

OrvoDashboard::OrvoDashboard(OrvoDashboardOptions options, QWidget *parent)
    : QWidget(parent), options_(std::move(options)), controller_(*options_.controller) {
    // Makes the widgets once; later changes go through rebuild(). options_.controller must be set,
    // since it is dereferenced before this body runs, while an empty clock or time source is
    // replaced by a default.
    setObjectName(QStringLiteral("OrvoDashboard"));
    if (!options_.clock) options_.clock = makeQtUiClock();
    if (!options_.now) options_.now = [] { return QDateTime::currentDateTimeUtc(); };
    // Takes the attachments when the caller has no guide, so the code below needs no test for
    // null.
    static OrvoGuideTargets noTargets;
    OrvoGuideTargets &targets = options_.targets ? *options_.targets : noTargets;

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Header: the three sections and the refresh button.
    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 10, 20, 6);
    headerRow->setSpacing(6);
    auto *sectionBox = new QWidget(header);
    auto *sectionRow = new QHBoxLayout(sectionBox);
    sectionRow->setContentsMargins(0, 0, 0, 0);
    // The index is cast to Section here and in rebuild(), so the names must stand in the order of
    // the enumerators. The three chips depend on the order of Filter in the same way.
    const QString names[] = {QStringLiteral("我的電腦"), QStringLiteral("我的訂單"), QStringLiteral("續費紀錄")};
    for (int i = 0; i < 3; ++i) {
        sections_[i] = new QPushButton(names[i], sectionBox);
        sections_[i]->setCheckable(true);
        sections_[i]->setFlat(true);
        sectionRow->addWidget(sections_[i]);
        connect(sections_[i], &QPushButton::clicked, this, [this, i] { selectSection(Section(i)); });
    }
    targets[QStringLiteral("member")].attach(sectionBox);
    headerRow->addWidget(sectionBox);
    headerRow->addStretch(1);
    refresh_ = new QToolButton(header);
    refresh_->setObjectName(QStringLiteral("OrvoRefreshButton"));
    refresh_->setAutoRaise(true);
    refresh_->setIcon(svgIcon(kRefreshSvg, QColor(0xFF7F7F7F)));
    connect(refresh_, &QToolButton::clicked, this, &OrvoDashboard::refreshNow);
    headerRow->addWidget(refresh_);
    page->addWidget(header);

    // The scrolling column, at most 1440 wide and centred.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *holder = new QWidget(scroll);
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    column_ = new QWidget(holder);
    column_->setMaximumWidth(kMaxWidth);
    centre->addWidget(column_, 1);
    auto *col = new QVBoxLayout(column_);
    col->setSpacing(12);

    overview_ = new QFrame(column_);
    overview_->setObjectName(QStringLiteral("OrvoOverview"));
    targets[QStringLiteral("overview")].attach(overview_);
    auto *ov = new QVBoxLayout(overview_);
    ov->setContentsMargins(16, 12, 16, 12);
    // The overview exists in two forms, this single line for small windows and the block with the
    // figures below. rebuildOverview() fills both and shows one, so a change of size needs no new
    // widgets.
    overviewLine_ = new QLabel(overview_);
    overviewLine_->setWordWrap(true);
    ov->addWidget(overviewLine_);
    overviewFull_ = new QWidget(overview_);
    auto *full = new QVBoxLayout(overviewFull_);
    full->setContentsMargins(0, 0, 0, 0);
    auto *heading = new QLabel(QStringLiteral("我的工作空間"), overviewFull_);
    heading->setFont(sized(heading->font(), 19, true));
    full->addWidget(heading);
    full->addWidget(new QLabel(QStringLiteral("管理雲電腦、查看租期與會員服務"), overviewFull_));
    auto *figureRow = new QHBoxLayout;
    const QString labels[] = {QStringLiteral("台電腦"), QStringLiteral("可連線"), QStringLiteral("本機已連線")};
    for (int i = 0; i < 3; ++i) {
        auto *box = new QVBoxLayout;
        figures_[i] = new QLabel(overviewFull_);
        figures_[i]->setFont(sized(figures_[i]->font(), 26, true));
        figures_[i]->setStyleSheet(
            QStringLiteral("color: %1;").arg(orvoTone(this, i == 2 ? orvo_tone::green : orvo_tone::blue).name()));
        box->addWidget(figures_[i]);
        box->addWidget(new QLabel(labels[i], overviewFull_));
        figureRow->addLayout(box);
    }
    figureRow->addStretch(1);
    full->addLayout(figureRow);
    auto *divider = new QFrame(overviewFull_);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
    full->addWidget(divider);
    ov->addWidget(overviewFull_);
    auto *badges = new QHBoxLayout;
    badge_ = badgeLabel(overview_);
    memberBadge_ = badgeLabel(overview_);
    setBadge(memberBadge_, QStringLiteral("會員已登入"), orvoTone(this, orvo_tone::blue));
    badges->addWidget(badge_);
    badges->addWidget(memberBadge_);
    badges->addStretch(1);
    ov->addLayout(badges);
    syncLine_ = new QLabel(overview_);
    ov->addWidget(syncLine_);
    outage_ = new QLabel(overview_);
    outage_->setWordWrap(true);
    ov->addWidget(outage_);
    col->addWidget(overview_);

    error_ = new QLabel(column_);
    error_->setObjectName(QStringLiteral("OrvoDashboardError"));
    error_->setWordWrap(true);
    error_->setAccessibleDescription(QStringLiteral("live"));
    col->addWidget(error_);
    // An empty holder for the support button, which rebuild() puts in when an error comes with a
    // code.
    supportSlot_ = new QWidget(column_);
    auto *supportRow = new QHBoxLayout(supportSlot_);
    supportRow->setContentsMargins(0, 0, 0, 0);
    col->addWidget(supportSlot_);
    notice_ = new QLabel(column_);
    notice_->setObjectName(QStringLiteral("OrvoDashboardNotice"));
    notice_->setWordWrap(true);
    notice_->setAccessibleDescription(QStringLiteral("live"));
    col->addWidget(notice_);

    // The computers view.
    computersView_ = new QWidget(column_);
    auto *cv = new QVBoxLayout(computersView_);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(10);
    auto *searchBox = new QWidget(computersView_);
    targets[QStringLiteral("search")].attach(searchBox);
    auto *searchCol = new QVBoxLayout(searchBox);
    searchCol->setContentsMargins(0, 0, 0, 0);
    searchField_ = new QLineEdit(searchBox);
    searchField_->setObjectName(QStringLiteral("orvo-computer-search"));
    searchField_->setPlaceholderText(QStringLiteral("搜尋名稱、編號或套餐 (Ctrl+F)"));
    clearSearch_ = searchField_->addAction(svgIcon(kClearSvg, QColor(0xFF7F7F7F)), QLineEdit::TrailingPosition);
    clearSearch_->setToolTip(QStringLiteral("清除搜尋（Esc）"));
    clearSearch_->setVisible(false);
    connect(clearSearch_, &QAction::triggered, this, [this] { searchField_->clear(); });
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The search ignores blanks at the ends, but the clear button goes by the raw text, so
        // blanks alone can still be cleared.
        search_ = text.trimmed();
        clearSearch_->setVisible(!text.isEmpty());
        rebuildComputers();
    });
    searchCol->addWidget(searchField_);
    auto *chipRow = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        chips_[i] = new QPushButton(searchBox);
        chips_[i]->setCheckable(true);
        chipRow->addWidget(chips_[i]);
        connect(chips_[i], &QPushButton::clicked, this, [this, i] { setFilter(Filter(i)); });
    }
    chipRow->addStretch(1);
    searchCol->addLayout(chipRow);
    cv->addWidget(searchBox);
    loadingBar_ = new QProgressBar(computersView_);
    loadingBar_->setRange(0, 0);
    loadingBar_->setTextVisible(false);
    loadingBar_->setFixedHeight(3);
    cv->addWidget(loadingBar_);
    emptyPanel_ = new QFrame(computersView_);
    emptyPanel_->setFrameShape(QFrame::StyledPanel);
    auto *emptyCol = new QVBoxLayout(emptyPanel_);
    emptyText_ = new QLabel(emptyPanel_);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    emptyCol->addWidget(emptyText_);
    cv->addWidget(emptyPanel_);
    grid_ = new OrvoCardGrid(computersView_);
    cv->addWidget(grid_);
    col->addWidget(computersView_);
    records_ = new OrvoRecordsView(controller_, column_);
    col->addWidget(records_);
    // At the foot of both views.
    services_ = new OrvoServicesPanel({options_.openAccountPage, options_.onMemberSite}, targets, column_);
    col->addWidget(services_);
    col->addStretch(1);
    scroll->setWidget(holder);
    page->addWidget(scroll, 1);

    connect(&controller_, &OrvoController::changed, this, &OrvoDashboard::rebuild);
    qApp->installEventFilter(this);
    poll_ = options_.clock->createTimer(false);
    // The callback holds a bare pointer to the dashboard, so the destructor has to stop the timer.
    poll_->onTimeout = [this] { tick(); };
    poll_->start(kPollMs);
    // Comes last because it writes to nearly all the widgets made above.
    rebuild();
}

OrvoDashboard::~OrvoDashboard() {
    // qApp is null once the application object is gone, which can happen before the last widgets
    // are destroyed at the end of the process.
    if (qApp) qApp->removeEventFilter(this);
    if (poll_) poll_->stop();
}

// Reads the local session states each time and asks the service on each 15th tick, first 30
// seconds after the start. The timer does not depend on the page being visible, so this goes on
// while another page is in front.
void OrvoDashboard::tick() {
    ++ticks_;
    controller_.readSessions();
    if (ticks_ % kSilentRefreshTicks == 0)
        runDetached(controller_.refresh(true), QStringLiteral("ORVO silent refresh: "));
}

void OrvoDashboard::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Show events come again whenever the page turns visible; one early read is enough, as tick()
    // goes on from there.
    if (firstShown_) return;
    firstShown_ = true;
    // The local session states once, after the first frame.
    QPointer<OrvoDashboard> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->controller_.readSessions();
        },
        Qt::QueuedConnection);
}

// While the tour runs, the computers are shown whatever the member had chosen. section_ is left
// alone, so the chosen section comes back with the first rebuild after the tour.
OrvoDashboard::Section OrvoDashboard::effectiveSection() const {
    if (options_.tourRunning && options_.tourRunning()) return Section::computers;
    return section_;
}

// One limit is enough: a window of 1200 x 700 is compact, one of 761 x 701 is not. The whole
// window is measured, not this page, and the records sections never count as compact.
bool OrvoDashboard::compact() const {
    if (effectiveSection() != Section::computers) return false;
    const QWidget *w = window();
    return w->height() <= 700 || w->width() <= 760;
}

QPushButton *OrvoDashboard::sectionButton(Section s) const { return sections_[int(s)]; }
QPushButton *OrvoDashboard::filterChip(Filter f) const { return chips_[int(f)]; }

// Also null for a computer that has a card but is left out by the present search or filter.
OrvoComputerCard *OrvoDashboard::card(qint64 computerId) const {
    auto it = cards_.find(computerId);
    return it == cards_.end() || !grid_->cards().contains(it->second) ? nullptr : it->second;
}

// Changes the view without loading anything; selectSection() is the way that also fetches the
// records.
void OrvoDashboard::setSection(Section s) {
    section_ = s;
    rebuild();
}

// The filter touches nothing outside the computers view, so the full rebuild() is spared.
void OrvoDashboard::setFilter(Filter f) {
    filter_ = f;
    rebuildComputers();
}

// Shows the section first and loads afterwards, so the change is seen before the answer is there.
// Each click asks for page 1, even on the section already shown.
void OrvoDashboard::selectSection(Section s) {
    setSection(s);
    if (s != Section::computers)
        runDetached(controller_.loadMember(sectionKind(s), 1), QStringLiteral("ORVO records: "));
}

// The test for a running load is needed although the button is disabled meanwhile, because Ctrl+R
// comes here through handleKey() without passing the button.
void OrvoDashboard::refreshNow() {
    if (controller_.loading() || controller_.memberLoading()) return;
    runDetached(controller_.refresh(), QStringLiteral("ORVO refresh: "));
    controller_.readSessions();
    // Reloads the page of records that the member is on, where selectSection() would go back to
    // page 1.
    if (section_ != Section::computers)
        runDetached(controller_.loadMember(sectionKind(section_), controller_.memberPage()),
                    QStringLiteral("ORVO records: "));
}

void OrvoDashboard::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The overview and the card columns depend on the size: a maximised window
    // is laid out anew at once, not at the next sync.
    rebuildOverview();
    rebuildComputers();
}

void OrvoDashboard::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The colours written into style sheets follow the look when it turns.
    if (event->type() == QEvent::PaletteChange) rebuild();
}

// Brings the page in line with the controller and the chosen section. It runs on each change the
// controller reports, so it updates the widgets in place and leaves the search text alone.
void OrvoDashboard::rebuild() {
    const Section shown = effectiveSection();
    const bool memberLoading = controller_.memberLoading();
    for (int i = 0; i < 3; ++i) {
        const bool selected = Section(i) == shown;
        // A click toggles a checkable button by itself, so a second click on the chosen section
        // would leave it unchecked; setting the state from the section puts that right.
        sections_[i]->setChecked(selected);
        // Locked while records load, so that a click cannot start a second load on top of the
        // first.
        sections_[i]->setEnabled(!memberLoading);
        // The selected section's text takes the look's colour on the accent:
        // white reads on the light look's accent, not on the dark look's.
        const OrvoTheme theme = orvoTheme(palette());
        setStyleSheetIfChanged(sections_[i], selected ? QStringLiteral("QPushButton { background: %1; color: %2; "
                                                                       "border-radius: 6px; padding: 4px 10px; }")
                                                            .arg(theme.primary.name(), theme.onPrimary.name())
                                                      : QStringLiteral("QPushButton { padding: 4px 10px; color: %1; }")
                                                            .arg(palette().color(QPalette::WindowText).name()));
    }
    const bool busy = controller_.loading() || memberLoading;
    refresh_->setEnabled(!busy);
    refresh_->setToolTip(busy ? QStringLiteral("同步中…") : QStringLiteral("重新整理（Ctrl+R）"));

    rebuildOverview();
    const QString &error = controller_.error();
    error_->setVisible(!error.isEmpty());
    setTextIfChanged(error_, error);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(orvoTheme(palette()).error.name()));
    // A code is shown only along with an error. The code last shown is remembered, so the button
    // is replaced when the code changes and not on each sync.
    const QString code = !error.isEmpty() && controller_.supportCode() ? *controller_.supportCode() : QString();
    if (code != shownSupportCode_) {
        shownSupportCode_ = code;
        // The slot's layout is one of its children too. It must stay, since the new button is
        // added to it, so only the widgets are removed.
        for (QObject *child : supportSlot_->children())
            if (child->isWidgetType()) child->deleteLater();
        if (!code.isEmpty()) supportSlot_->layout()->addWidget(new SupportCodeButton(code, supportSlot_));
    }
    supportSlot_->setVisible(!code.isEmpty());
    notice_->setVisible(!controller_.notice().isEmpty());
    setTextIfChanged(notice_, controller_.notice());

    computersView_->setVisible(shown == Section::computers);
    records_->setVisible(shown != Section::computers);
    if (shown != Section::computers) records_->setKind(sectionKind(shown));
    rebuildComputers();
}

void OrvoDashboard::rebuildOverview() {
    const auto &rows = controller_.computers();
    const int all = int(rows.size());
    // Counts over the whole list, untouched by the search and the filter, unlike the numbers on
    // the chips.
    const int open = int(std::count_if(rows.begin(), rows.end(), [](const ordered_json &r) { return connectable(r); }));
    const auto &states = controller_.sessionStates();
    const int connected = int(std::count_if(states.begin(), states.end(),
                                            [](const auto &s) { return s.second == QLatin1String("connected"); }));
    // A dash stands in until the session states have been read, since a 0 would claim that nothing
    // is connected.
    const QString local = controller_.sessionStatesKnown() ? QString::number(connected) : QStringLiteral("—");
    const bool isCompact = compact();
    overviewLine_->setVisible(isCompact);
    overviewFull_->setVisible(!isCompact);
    memberBadge_->setVisible(!isCompact);
    setTextIfChanged(overviewLine_,
                     QStringLiteral("共 %1 台 · %2 台可連線 · 本機已連線 %3 台").arg(all).arg(open).arg(local));
    setTextIfChanged(figures_[0], QString::number(all));
    setTextIfChanged(figures_[1], QString::number(open));
    setTextIfChanged(figures_[2], local);
    // There are three cases: reached, not reached and not known yet. The last equals neither true
    // nor false and so ends at the waiting badge.
    const auto reachable = controller_.serviceReachable();
    const QString prefix = isCompact ? QStringLiteral("ORVO ") : QStringLiteral("此電腦 → ORVO：");
    if (reachable == true) setBadge(badge_, prefix + QStringLiteral("連線正常"), orvoTone(this, orvo_tone::green));
    else if (reachable == false) setBadge(badge_, prefix + QStringLiteral("連線異常"), orvoTheme(palette()).error);
    else setBadge(badge_, (isCompact ? QStringLiteral("") : prefix) + QStringLiteral("等待同步"), orvo_tone::grey);
    const auto &synced = controller_.syncedAt();
    QString sync = synced ? QStringLiteral("上次同步 ") + synced->toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                          : QStringLiteral("尚未同步");
    if (synced && !isCompact) sync += QStringLiteral(" · 每 30 秒更新");
    setTextIfChanged(syncLine_, sync);
    outage_->setVisible(reachable == false);
    // After an earlier sync the old list is still on screen, and the text says so; without one it
    // can only promise a sync later.
    setTextIfChanged(outage_, synced ? QStringLiteral("目前連不到 ORVO（可能正在維護），顯示的是上次同步的資料。ORVO "
                                                      "恢復後會自動更新，屆時可再開啟新連線。")
                                     : QStringLiteral("目前連不到 ORVO，恢復後會自動同步設備清單。"));
}

// Applies the search, counts for the chips, applies the filter, then updates, creates and removes
// cards. While another section is shown it returns at once and the cards stay as they were; the
// rebuild() on the way back brings them up to date.
void OrvoDashboard::rebuildComputers() {
    if (effectiveSection() != Section::computers) return;
    ++builds_;
    const auto &rows = controller_.computers();
    const QString needle = search_.toLower();
    // These point into the controller's own list and must not be kept beyond this call, as a
    // refresh may replace the rows.
    std::vector<const ordered_json *> matching;
    for (const auto &row : rows) {
        if (!row.is_object()) continue;
        // The three fields are joined with blanks and searched as one text, so a search can run
        // across two of them: "1 ba" finds number "A-1" with name "Basic". Upper and lower case
        // count as the same.
        const QString text =
            (textIn(row, "number") + QLatin1Char(' ') + textIn(row, "name") + QLatin1Char(' ') + textIn(row, "alias"))
                .toLower();
        if (needle.isEmpty() || text.contains(needle)) matching.push_back(&row);
    }
    // The chips count after the search but before the filter. If 5 rows match and 3 of them are
    // valid, they read 5, 3 and 2 whichever chip is chosen.
    const int all = int(matching.size());
    const int valid = int(
        std::count_if(matching.begin(), matching.end(), [](const ordered_json *r) { return orvoComputerIsValid(*r); }));
    const int counts[] = {all, valid, all - valid};
    const QString chipNames[] = {QStringLiteral("全部"), QStringLiteral("有效"), QStringLiteral("無效")};
    for (int i = 0; i < 3; ++i) {
        const QString text = chipNames[i] + QStringLiteral(" ") + QString::number(counts[i]);
        if (chips_[i]->text() != text) chips_[i]->setText(text);
        chips_[i]->setToolTip(chipNames[i] + QStringLiteral("：") + QString::number(counts[i]) + QStringLiteral(" 台"));
        const bool selected = Filter(i) == filter_;
        chips_[i]->setChecked(selected);
        setStyleSheetIfChanged(chips_[i], chipStyle(palette(), selected));
    }
    loadingBar_->setVisible(controller_.loading());

    std::vector<const ordered_json *> shown;
    for (const ordered_json *r : matching) {
        const bool isValid = orvoComputerIsValid(*r);
        // Under the valid filter the left comparison is true and valid rows pass; under the third
        // filter it is false, so the rows that are not valid pass.
        if (filter_ == Filter::all || (filter_ == Filter::valid) == isValid) shown.push_back(r);
    }
    emptyPanel_->setVisible(shown.empty());
    if (shown.empty()) {
        // The hint about valid leases is kept for an empty search, since otherwise the search
        // itself may be what left nothing.
        setTextIfChanged(emptyText_, rows.empty()
                                         ? QStringLiteral("目前沒有分配給您的電腦。\n租約安排完成後，按重新整理查看。")
                                     : filter_ == Filter::valid && search_.isEmpty()
                                         ? QStringLiteral("目前沒有有效租約。切換到「全部」可查看其他電腦。")
                                         : QStringLiteral("沒有符合條件的電腦，請調整搜尋或篩選。"));
    }

    const bool isCompact = compact();
    // The grid has no width of its own before its first layout, so the column's width stands in.
    const double gridWidth = grid_->width() > 0 ? grid_->width() : column_->width();
    const OrvoCardColumns layout = orvoCardColumns(gridWidth, isCompact);
    // Side by side needs a compact page, cards at least 600 wide and a font that is not enlarged
    // much. 14 * (size / 14) is the pixel size itself, so 17 pixels pass and 18 do not.
    const bool sideBySide = isCompact && layout.cardWidth >= 600 && 14 * (QFontInfo(font()).pixelSize() / 14.0) <= 17.5;
    const QDateTime now = options_.now();
    const auto &authorizing = controller_.authorizingComputer();
    static OrvoGuideTargets noTargets;
    OrvoGuideTargets &targets = options_.targets ? *options_.targets : noTargets;
    QList<OrvoComputerCard *> cards;
    for (const ordered_json *r : shown) {
        const qint64 id = idOf(*r);
        // The lookup puts a null entry in the map for a new id, and the reference lets the
        // assignment below fill it. Keeping a card by its id lets its outline animation run on
        // across rebuilds.
        OrvoComputerCard *&card = cards_[id];
        if (!card) {
            card = new OrvoComputerCard(grid_);
            connect(card, &OrvoComputerCard::connectPressed, this, [this](qint64 computerId) {
                runDetached(controller_.authorize(computerId), QStringLiteral("ORVO connect: "));
            });
            connect(card, &OrvoComputerCard::renamePressed, this, [this](qint64 computerId) {
                for (const auto &row : controller_.computers())
                    if (idOf(row) == computerId && options_.onRename) options_.onRename(row);
            });
            connect(card, &OrvoComputerCard::repairPressed, this, [this](qint64 computerId) {
                for (const auto &row : controller_.computers())
                    if (idOf(row) == computerId && options_.onRepair) options_.onRepair(row);
            });
        }
        OrvoComputerCard::View v;
        v.row = *r;
        v.state = orvoComputerState(*r, authorizing, controller_.sessionStatesKnown(), controller_.sessionStates());
        const bool repairing = controller_.repairing().count(id) > 0;
        // One authorisation runs at a time: while any computer is being authorised, the connect
        // buttons of all cards are off. A repair, in contrast, blocks just its own card.
        v.connectEnabled = connectable(*r) && !repairing && !authorizing && !controller_.loading();
        v.renameEnabled = !controller_.loading();
        // Repair is offered unless the row says false, so a row without the field can be repaired.
        // Connecting is the reverse and needs an explicit true.
        v.repairEnabled = !(r->contains("canRepair") && (*r)["canRepair"] == false) && !repairing;
        v.sideBySide = sideBySide;
        v.now = now;
        card->present(v);
        cards << card;
    }
    // Cards of rows that are gone go with them.
    for (auto it = cards_.begin(); it != cards_.end();) {
        // Compared with the full list, not the rows shown, so a card that the search or filter
        // hides keeps its place in the map.
        const bool listed =
            std::any_of(rows.begin(), rows.end(), [&](const ordered_json &r) { return idOf(r) == it->first; });
        if (listed) {
            ++it;
            continue;
        }
        // The card lives on until the event loop runs, and it has to: the grid's old list still
        // holds it, and setCards() below hides it through that list. A plain delete would leave a
        // dangling pointer there.
        it->second->deleteLater();
        it = cards_.erase(it);
    }
    if (!cards.isEmpty()) {
        OrvoComputerCard *first = cards.first();
        // The guide points at the parts of the first card shown. Which card that is changes with
        // the search, the filter and the list, so the targets are attached anew on each build.
        targets[QStringLiteral("alias")].attach(first->renameButton());
        targets[QStringLiteral("lease")].attach(first->leaseLine());
        targets[QStringLiteral("connect")].attach(first->connectButton());
        targets[QStringLiteral("repair")].attach(first->repairButton());
    }
    grid_->setVisible(!cards.isEmpty());
    // The list is moved away here, so whether it is empty has to be asked before.
    grid_->setCards(std::move(cards), isCompact);
}

// Selecting the old text lets the next key typed replace it.
void OrvoDashboard::focusSearch() {
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
}

// Returns true for a key it has used. Keys are left alone while the page is hidden, the tour runs,
// another tab is chosen, or a dialog, modal window or popup is in front; a callback that is not
// set does not block.
bool OrvoDashboard::handleKey(QKeyEvent *key) {
    if (!isVisible() || (options_.tourRunning && options_.tourRunning())) return false;
    if (options_.homeSelected && !options_.homeSelected()) return false;
    if (options_.dialogAbove && options_.dialogAbove()) return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    const Qt::KeyboardModifiers mods = key->modifiers();
    // Combinations with Alt or Shift, such as Ctrl+Shift+R, are passed on for others to use.
    if (mods & (Qt::AltModifier | Qt::ShiftModifier)) return false;
    // Ctrl stands for the Command key here; the Control key of that keyboard is Meta.
    const bool command = (mods & Qt::ControlModifier) && !(mods & Qt::MetaModifier);
    if (command && key->key() == Qt::Key_R) {
        refreshNow();
        return true;
    }
    if (command && key->key() == Qt::Key_F) {
        if (section_ == Section::computers) {
            focusSearch();
        } else {
            // The field was hidden with its section until now, so the focus is requested from the
            // event loop once the change of view is through. setSection() will do here, as the
            // computers need no records loaded.
            setSection(Section::computers);
            QPointer<OrvoDashboard> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self) self->focusSearch();
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    // Escape works in two steps: the first press empties the field, the next one leaves it.
    // Without the focus in the field the key goes on to whoever else wants it.
    if (key->key() == Qt::Key_Escape && searchField_->hasFocus()) {
        if (!searchField_->text().isEmpty()) searchField_->clear();
        else searchField_->clearFocus();
        return true;
    }
    return false;
}

bool OrvoDashboard::eventFilter(QObject *watched, QEvent *event) {
    // Every key of the process passes here before the focused control. A key
    // passes once per widget on its way up to the window: only its first
    // receiver (the focused widget, or the window itself) counts.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto *receiver = static_cast<QWidget *>(watched);
        QWidget *first = QApplication::focusWidget() ? QApplication::focusWidget() : receiver->window();
        // The filter sits on the application and so sees the keys of other windows too; those are
        // told apart here. Returning true ends the delivery, so the focused widget does not get a
        // key that was used as a shortcut.
        if (receiver == first && receiver->window() == window() && handleKey(static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora
