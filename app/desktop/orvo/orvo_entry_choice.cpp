/*
 * Builds the portal's opening question as two large cards in a centred, scrolling column. Each
 * card is a single push button whose icon, title, text and chevron are child labels, so the button
 * paints only the frame. Clicking a card passes the matching entry to the one callback given at
 * construction; this widget neither remembers the choice nor hides itself, so the owner has to act
 * on it. A helper turns an entry into the word under which the owner stores it.
 */
#include "desktop/orvo/orvo_entry_choice.h"

#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmora {
namespace {

const QByteArray kDesktopSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M21 2H3a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h7v2H8v2h8v-2h-2v-2h7a2 2 0 0 0 2-2V4a2 2 0 0 0-2-2zm0 14H3V4h18v12z"/></svg>)";
const QByteArray kAccountSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 3a3 3 0 1 1 0 6 3 3 0 0 1 0-6zm0 14.2a7.2 7.2 0 0 1-6-3.22c.03-1.99 4-3.08 6-3.08s5.97 1.09 6 3.08a7.2 7.2 0 0 1-6 3.22z"/></svg>)";
const QByteArray kChevronSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M10 6 8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z"/></svg>)";

// The card's frame, drawn here: a style sheet would keep the look's
// palette from the texts inside.
class EntryCard : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // Replaces the push button's own painting, so any text or icon set on the button itself would
    // not appear. What the card shows has to be a child label.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = isDarkPalette(palette());
        // Hover and keyboard focus share the accent border, so a card reached with Tab looks the
        // same as one under the mouse.
        QColor border =
            underMouse() || hasFocus() ? (dark ? QColor(0xFF8FBAFF) : QColor(0xFF3875DC)) : QColor(128, 128, 128, 90);
        p.setPen(QPen(border, 1));
        p.setBrush(palette().color(QPalette::Base));
        // A 1 px pen is centred on its path; half a pixel inwards keeps the whole stroke inside
        // the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    // The border colour reads underMouse() only while painting, so entering and leaving must each
    // request a repaint.
    void enterEvent(QEnterEvent *e) override {
        QPushButton::enterEvent(e);
        update();
    }
    void leaveEvent(QEvent *e) override {
        QPushButton::leaveEvent(e);
        update();
    }
};

// A card: icon, title and text, a chevron; the whole card is one button.
QPushButton *entryCard(const QByteArray &icon, const QString &title, const QString &text, QWidget *parent) {
    auto *card = new EntryCard(parent);
    card->setCursor(Qt::PointingHandCursor);
    // The button has no text of its own, so assistive tools take the card's name from here.
    card->setAccessibleName(title);
    card->setMinimumHeight(84);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(12);
    auto *iconLabel = new QLabel(card);
    auto *titleLabel = new QLabel(title, card);
    QFont tf = titleLabel->font();
    tf.setPixelSize(16);
    tf.setWeight(QFont::DemiBold);
    titleLabel->setFont(tf);
    auto *textLabel = new QLabel(text, card);
    textLabel->setWordWrap(true);
    auto *chevron = new QLabel(card);
    // Captures by value: the callback can run after this function has returned, when the icon and
    // title parameters are gone. The pixmaps have their colour drawn in, so a change between light
    // and dark needs new ones.
    followPaletteDarkness(card, [=](bool dark) {
        const QColor primary = dark ? QColor(0xFF8FBAFF) : QColor(0xFF3875DC);
        iconLabel->setPixmap(svgPixmap(icon, primary, 28, card->devicePixelRatioF()));
        chevron->setPixmap(
            svgPixmap(kChevronSvg, dark ? QColor(0xFFB0B0B0) : QColor(0xFF707070), 20, card->devicePixelRatioF()));
    });
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(titleLabel);
    texts->addWidget(textLabel);
    // Mouse events pass through the labels to the card beneath, so a press on the title or icon is
    // a press on the button.
    for (QLabel *l : {iconLabel, titleLabel, textLabel, chevron}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    return card;
}

} // namespace

// OrvoPage compares its stored option with these exact words at start; with other words here, a
// signed-out user with a stored choice would be asked again.
QString orvoEntryName(OrvoEntry entry) {
    return entry == OrvoEntry::trial ? QStringLiteral("trial") : QStringLiteral("member");
}

OrvoEntryChoice::OrvoEntryChoice(std::function<void(OrvoEntry)> onChoose, QWidget *parent)
    : QWidget(parent), onChoose_(std::move(onChoose)) {
    setObjectName(QStringLiteral("OrvoEntryChoice"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *area = new QWidget(scroll);
    scroll->setWidget(area);
    auto *centre = new QHBoxLayout(area);
    auto *column = new QWidget(area);
    column->setMaximumWidth(460);
    centre->addStretch(1);
    // With stretches 1, 100 and 1 the column takes nearly the whole width until its 460 px limit;
    // beyond that the two sides share the rest and keep it centred.
    centre->addWidget(column, 100);
    centre->addStretch(1);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 24, 0, 24);
    col->setSpacing(12);
    // One part of spare height above against two parts below: 300 px to spare puts 100 above the
    // heading and 200 below the note.
    col->addStretch(1);
    auto *heading = new QLabel(QStringLiteral("你要怎麼連線？"), column);
    QFont hf = heading->font();
    hf.setPixelSize(24);
    hf.setWeight(QFont::DemiBold);
    heading->setFont(hf);
    col->addWidget(heading);
    auto *line = new QLabel(QStringLiteral("依照手上的連線資料選擇，不需要兩種帳密。"), column);
    line->setWordWrap(true);
    col->addWidget(line);
    col->addSpacing(6);
    trial_ = entryCard(kDesktopSvg, QStringLiteral("試用：使用 ID／密碼"),
                       QStringLiteral("已有遠端電腦的 ID 與連線密碼，直接連線，不需要 ORVO 帳號。"), column);
    member_ = entryCard(kAccountSvg, QStringLiteral("已有 ORVO 帳號：會員登入"),
                        QStringLiteral("使用手機或 Email 與會員密碼，登入後從「我的電腦」選擇設備。"), column);
    trial_->setObjectName(QStringLiteral("OrvoEntryTrial"));
    member_->setObjectName(QStringLiteral("OrvoEntryMember"));
    col->addWidget(trial_);
    col->addWidget(member_);
    auto *note = new QLabel(QStringLiteral("之後可從「協助 → 選擇連線方式」重新選擇。"), column);
    QFont nf = note->font();
    nf.setPixelSize(12);
    note->setFont(nf);
    note->setWordWrap(true);
    col->addWidget(note);
    col->addStretch(2);
    connect(trial_, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a widget made without a callback ignores the
        // click instead.
        if (onChoose_) onChoose_(OrvoEntry::trial);
    });
    connect(member_, &QAbstractButton::clicked, this, [this] {
        if (onChoose_) onChoose_(OrvoEntry::member);
    });
}

} // namespace velmora
