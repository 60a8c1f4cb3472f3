/*
 * Shows one chat conversation as a scrolling list of bubbles with date separators, above a text
 * input that grows with its content. The model holds the messages and the draft text: the input
 * writes its edits to the draft and follows changes made elsewhere, and the send button is shown
 * while the draft is not empty. When the model reports a change, the page rebuilds its whole list
 * and decides again whether the input row is shown. The scroll position decides whether new
 * messages are followed.
 */
#include "common/widgets/chat_page.h"

#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"
#include "models/input_keys.h"
#include "models/server_model.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const QColor kAccent(0xFF0071FF);
const QColor kBlueGrey(0xFF607D8B);
constexpr int kMaxLines = 5;
constexpr int kScrollBackDistance = 200;

const QByteArray kSendSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 20l18-8L3 4v6l12 2-12 2z" fill="currentColor"/></svg>)";
const QByteArray kDownSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 5v13M6 12l6 6 6-6" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></svg>)";

QWidget *bubbleFor(const MessageItem &item, bool mine, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("chatMessageRow"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(8, 2, 8, 2);
    auto *bubble = new QFrame(row);
    bubble->setObjectName(mine ? QStringLiteral("chatBubbleMine") : QStringLiteral("chatBubblePeer"));
    // The colour and the text alignment depend on whether the author's id is blank, while the side
    // of the row depends on mine.
    const bool blankAuthor = item.author.id.trimmed().isEmpty();
    bubble->setStyleSheet(QStringLiteral("QFrame{background:%1;border-radius:8px;}QLabel{color:white;background:"
                                         "transparent;}")
                              .arg((blankAuthor ? kAccent : kBlueGrey).name()));
    auto *l = new QVBoxLayout(bubble);
    l->setContentsMargins(10, 6, 10, 6);
    l->setSpacing(3);
    const Qt::Alignment align = blankAuthor ? Qt::AlignRight : Qt::AlignLeft;
    auto *text = new QLabel(bubble);
    text->setObjectName(QStringLiteral("chatMessageText"));
    // A peer's text is shown as it is, never as markup.
    text->setTextFormat(Qt::PlainText);
    text->setText(item.text);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(align);
    auto *time = new QLabel(chatMessageTime(item.createdAt), bubble);
    time->setObjectName(QStringLiteral("chatMessageTime"));
    QFont small = time->font();
    small.setPointSize(8);
    time->setFont(small);
    time->setAlignment(align);
    l->addWidget(text);
    l->addWidget(time);
    if (mine) rowLayout->addStretch(1);
    rowLayout->addWidget(bubble);
    if (!mine) rowLayout->addStretch(1);
    return row;
}

} // namespace

QString chatMessageTime(const QDateTime &time) {
    const QTime t = time.time();
    // Only the minutes are padded, so five past nine reads "9:05".
    return QString::number(t.hour()) + QLatin1Char(':') + QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QString chatDateSeparator(const QDateTime &time, const QDateTime &now) {
    const QDate d = time.date(), today = now.date();
    const QLocale locale;
    if (d == today) return locale.toString(time, QStringLiteral("HH:mm"));
    // Year, month and week must all match for the weekday form. On Wednesday 2 April, Monday 31
    // March is in the same week but another month, so it gets the day-and-month form.
    if (d.year() == today.year() && d.month() == today.month() && d.weekNumber() == today.weekNumber())
        return locale.toString(time, QStringLiteral("ddd HH:mm"));
    if (d.year() == today.year()) return locale.toString(time, QStringLiteral("dd MMM HH:mm"));
    return locale.toString(time, QStringLiteral("dd MMM yyyy, HH:mm"));
}

// Marks the messages that get a date line above them: the first, and any that comes at least 24
// hours after the one before. Messages at hours 0, 10, 34 and 50 give true, false, true, false.
// Passing midnight alone adds no line.
std::vector<bool> chatSeparatorsBefore(const std::vector<QDateTime> &oldestFirst) {
    std::vector<bool> out(oldestFirst.size(), false);
    for (size_t i = 0; i < oldestFirst.size(); ++i)
        out[i] = i == 0 || oldestFirst[i - 1].secsTo(oldestFirst[i]) >= 24 * 3600;
    return out;
}

// ---------------------------------------------------------------- input

ChatInput::ChatInput(ChatModel &model, QWidget *parent) : QPlainTextEdit(parent), model_(model) {
    setObjectName(QStringLiteral("chatInput"));
    setPlaceholderText(model.translate(QStringLiteral("Write a message")));
    setLayoutDirection(Qt::LeftToRight);
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    // The style sheet holds fixed colour names taken from the palette, so it has to be built again
    // when the look changes.
    followPaletteDarkness(this, [this](bool) {
        const QPalette pal = palette();
        setStyleSheet(QStringLiteral("QPlainTextEdit#chatInput{background:%1;color:%2;border:1px solid %3;"
                                     "border-radius:10px;padding:4px 6px;}")
                          .arg(pal.color(QPalette::Window).name(), pal.color(QPalette::WindowText).name(),
                               pal.color(QPalette::Mid).name()));
    });
    // Filled before textChanged is connected, so the first text is not written back to the model.
    setPlainText(model.inputText());
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        model_.inputText.set(toPlainText());
        fitHeight();
    });
    model.inputText.subscribe(this, [this](const QString &text) { followModelText(text); });
    fitHeight();
}

void ChatInput::followModelText(const QString &text) {
    // An edit travels to the model and comes back here through the subscription. The comparison
    // stops that loop, and it also keeps the cursor, which setPlainText would move to the start.
    if (toPlainText() != text) setPlainText(text);
}

QSize ChatInput::sizeHint() const {
    // A plain text document gives its height in lines, not pixels. Seven lines are clamped to 5
    // and an empty text still counts as 1. With a line spacing of 17, a margin of 4 and a frame of
    // 1, three lines give 51 + 8 + 2 + 8 + 2 = 71 pixels.
    const int lines = std::clamp(int(document()->size().height()), 1, kMaxLines);
    // The text, the document's margins, the frame and the style's padding.
    const int height =
        fontMetrics().lineSpacing() * lines + int(document()->documentMargin() * 2) + 2 * frameWidth() + 8 + 2;
    return {QPlainTextEdit::sizeHint().width(), height};
}

void ChatInput::fitHeight() {
    // Past five lines the input scrolls instead of growing.
    setVerticalScrollBarPolicy(document()->size().height() > kMaxLines ? Qt::ScrollBarAsNeeded
                                                                       : Qt::ScrollBarAlwaysOff);
    setFixedHeight(sizeHint().height());
    updateGeometry();
}

void ChatInput::keyPressEvent(QKeyEvent *e) {
    // Qt reports both Shift keys as Key_Shift, so the native codes tell which side was pressed.
    if (e->key() == Qt::Key_Shift) {
        if (modifierSlotFor(e->key(), e->nativeVirtualKey(), e->nativeScanCode()) == ModifierSlot::ShiftLeft)
            leftShiftHeld_ = true;
    } else if (!(e->modifiers() & Qt::ShiftModifier)) {
        // A key arriving without the Shift modifier shows that Shift is up, even if its release
        // never reached this widget.
        leftShiftHeld_ = false;
    }
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // The model is asked first for any key, not just Enter. When it returns true the key is used
    // up and does not edit the text.
    if (model_.handleInputKey(enter, leftShiftHeld_)) {
        e->accept();
        return;
    }
    if (enter && leftShiftHeld_) {
        // A line break, whatever the widget would make of Shift+Enter.
        insertPlainText(QStringLiteral("\n"));
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void ChatInput::keyReleaseEvent(QKeyEvent *e) {
    if (e->key() == Qt::Key_Shift &&
        modifierSlotFor(e->key(), e->nativeVirtualKey(), e->nativeScanCode()) == ModifierSlot::ShiftLeft)
        leftShiftHeld_ = false;
    QPlainTextEdit::keyReleaseEvent(e);
}

void ChatInput::focusInEvent(QFocusEvent *e) {
    model_.setInputFocused(true);
    QPlainTextEdit::focusInEvent(e);
}

void ChatInput::focusOutEvent(QFocusEvent *e) {
    model_.setInputFocused(false);
    // Once the focus is gone, the release of Shift goes elsewhere, and a flag left set would turn
    // a later Enter into a line break.
    leftShiftHeld_ = false;
    QPlainTextEdit::focusOutEvent(e);
}

// ---------------------------------------------------------------- page

ChatPage::ChatPage(ChatModel &model, std::optional<ChatPageType> type, QWidget *parent)
    : QWidget(parent), model_(model), type_(type) {
    setObjectName(QStringLiteral("chatPage"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 8);
    l->setSpacing(6);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("chatMessageScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget;
    list_->setObjectName(QStringLiteral("chatMessageList"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 6, 0, 6);
    listLayout_->setSpacing(4);
    // The stretch stays first in the layout and pushes a short conversation down to the input. It
    // is not in bubbles_, so rebuild() leaves it in place.
    listLayout_->addStretch(1);
    scroll_->setWidget(list_);
    scroll_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    l->addWidget(scroll_, 1);

    // A child of the scroll area but in no layout, so it floats over the messages; followScroll()
    // places it.
    toBottom_ = new QToolButton(scroll_);
    toBottom_->setObjectName(QStringLiteral("chatScrollToBottom"));
    toBottom_->setIcon(svgIcon(kDownSvg, Qt::white));
    toBottom_->setFixedSize(28, 28);
    toBottom_->setStyleSheet(
        QStringLiteral("QToolButton{background:%1;border:none;border-radius:14px;}").arg(kAccent.name()));
    toBottom_->hide();
    connect(toBottom_, &QToolButton::clicked, this,
            [this] { scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum()); });
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { followScroll(); });
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        // New messages arrive at the bottom; follow them unless the user
        // scrolled back to read.
        if (!toBottom_->isVisible()) scroll_->verticalScrollBar()->setValue(max);
        followScroll();
    });

    inputRow_ = new QWidget(this);
    auto *row = new QHBoxLayout(inputRow_);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    input_ = new ChatInput(model, inputRow_);
    send_ = new QToolButton(inputRow_);
    send_->setObjectName(QStringLiteral("chatSend"));
    send_->setIcon(svgIcon(kSendSvg, kAccent));
    send_->setIconSize(QSize(22, 22));
    send_->setAutoRaise(true);
    send_->setToolTip(model.translate(QStringLiteral("Send")));
    send_->setVisible(!model.inputText().isEmpty());
    connect(send_, &QToolButton::clicked, this, [this] { sendFromButton(); });
    model.inputText.subscribe(this, [this](const QString &text) { send_->setVisible(!text.isEmpty()); });
    row->addWidget(input_, 1);
    row->addWidget(send_, 0, Qt::AlignBottom);
    l->addWidget(inputRow_);

    connect(&model, &ChatModel::changed, this, [this] { rebuild(); });
    connect(&model, &ChatModel::inputFocusRequested, this, [this] {
        if (input_->isVisible() && input_->isEnabled()) input_->setFocus(Qt::OtherFocusReason);
    });
    rebuild();
}

bool ChatPage::readOnly() const {
    // A page without a type also differs from desktopCM and so is writable, as is one whose client
    // the model doesn't find.
    if (type_ != ChatPageType::desktopCM) return false;
    const Client *client = model_.clientOf(model_.currentKey().connId);
    return client && client->disconnected;
}

void ChatPage::sendFromButton() {
    // The text is copied into the item before the draft is cleared. Clearing goes through the
    // model, whose subscribers then empty the input and hide the button.
    MessageItem item{model_.inputText(), model_.localAuthor(), QDateTime::currentDateTime()};
    model_.send(std::move(item));
    model_.inputText.set(QString());
}

void ChatPage::rebuild() {
    // Deleting a widget also takes it out of the layout. The list is cleared right after, since
    // resizeEvent() walks these pointers.
    for (QWidget *w : bubbles_) delete w;
    bubbles_.clear();
    const auto items = model_.currentItems();
    std::vector<QDateTime> times;
    times.reserve(items.size());
    // The model's items are walked backwards to get the oldest first, the order
    // chatSeparatorsBefore() expects. The loop below goes the same way, so separators[i] belongs
    // to the message at it.
    for (auto it = items.rbegin(); it != items.rend(); ++it) times.push_back(it->createdAt);
    const auto separators = chatSeparatorsBefore(times);
    const QDateTime now = QDateTime::currentDateTime();
    const QString me = model_.localAuthor().id;
    const int maxBubble = int(width() * 0.7);
    size_t i = 0;
    for (auto it = items.rbegin(); it != items.rend(); ++it, ++i) {
        if (separators[i]) {
            auto *sep = new QLabel(chatDateSeparator(it->createdAt, now), list_);
            sep->setObjectName(QStringLiteral("chatDateSeparator"));
            sep->setAlignment(Qt::AlignCenter);
            sep->setStyleSheet(QStringLiteral("color:grey;"));
            listLayout_->addWidget(sep);
            bubbles_.push_back(sep);
        }
        QWidget *row = bubbleFor(*it, it->author.id == me, list_);
        // A bubble takes up to 70% of the page but its limit is never below 60 pixels: a width of
        // 400 gives 280, and a width of 50 gives 60 instead of 35.
        if (auto *bubble = row->findChild<QFrame *>()) bubble->setMaximumWidth(std::max(60, maxBubble));
        row->installEventFilter(this);
        // The selectable text label takes mouse presses itself, so a filter on the row alone would
        // miss clicks on the text.
        for (QWidget *child : row->findChildren<QWidget *>()) child->installEventFilter(this);
        listLayout_->addWidget(row);
        bubbles_.push_back(row);
    }
    // Checked with each rebuild, so a disconnect hides the input once the model emits changed.
    inputRow_->setVisible(!readOnly());
}

void ChatPage::followScroll() {
    QScrollBar *bar = scroll_->verticalScrollBar();
    toBottom_->setVisible(bar->maximum() - bar->value() > kScrollBackDistance);
    // Being outside any layout, the button is placed by hand at the bottom right. In a 400 by 300
    // area the 28-pixel button lands at 360, 264.
    toBottom_->move(scroll_->width() - toBottom_->width() - 12, scroll_->height() - toBottom_->height() - 8);
    toBottom_->raise();
}

void ChatPage::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    const int maxBubble = std::max(60, int(width() * 0.7));
    // bubbles_ also holds the date labels; they have no child frame, so findChild() returns null
    // and they are passed over.
    for (QWidget *row : bubbles_)
        if (auto *bubble = row->findChild<QFrame *>()) bubble->setMaximumWidth(maxBubble);
    followScroll();
}

bool ChatPage::eventFilter(QObject *watched, QEvent *event) {
    // A click in the list means the operator is reading, not typing.
    if (event->type() == QEvent::MouseButtonPress) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && (w == scroll_->viewport() || w == list_ || list_->isAncestorOf(w))) input_->clearFocus();
    }
    // The press is not consumed, so selecting text in a bubble still works.
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora
