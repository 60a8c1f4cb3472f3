/*
 * Builds the movable chat window that floats over a session page and connects a chat model to that
 * page's overlay. bindChatOverlay gives the model an adapter, through which the model inserts and
 * removes the window. The window is a Draggable whose builder stacks a title bar above a ChatPage.
 * Drags on the bar go through the pan callback to Draggable, and position changes go back to the
 * model. The adapter holds the overlay state weakly, so whatever it does through the state ends
 * quietly once the state is gone.
 */
#include "common/widgets/chat_window.h"

#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr int kTitleHeight = 38;

const QByteArray kChatOutlineSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 5h16v11H9l-5 4z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/></svg>)";
const QByteArray kCloseSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 6l12 12M18 6L6 18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>)";

// The returned bar belongs to parent. The close handler keeps a reference to the model, so the
// model has to outlive the bar.
QWidget *titleBar(ChatModel &model, PanUpdate pan, QWidget *parent) {
    auto *bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("chatTitleBar"));
    bar->setFixedHeight(kTitleHeight);
    new PanDragHandler(bar, std::move(pan));
    auto *l = new QHBoxLayout(bar);
    l->setContentsMargins(10, 0, 4, 0);
    auto *heading = new QWidget(bar);
    heading->setObjectName(QStringLiteral("chatTitle"));
    auto *hl = new QHBoxLayout(heading);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(6);
    auto *icon = new QLabel(heading);
    auto *label = new QLabel(model.translate(QStringLiteral("Chat")), heading);
    label->setObjectName(QStringLiteral("chatTitleText"));
    hl->addWidget(icon);
    hl->addWidget(label);
    // The effect sits on the heading, so icon and text fade together while the close button, a
    // child of the bar, stays at full strength.
    auto *opacity = new QGraphicsOpacityEffect(heading);
    heading->setGraphicsEffect(opacity);
    opacity->setOpacity(model.chatWindowFocused() ? 1.0 : 0.4);
    model.chatWindowFocused.subscribe(heading,
                                      [opacity](const bool &focused) { opacity->setOpacity(focused ? 1.0 : 0.4); });

    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("chatClose"));
    close->setToolTip(model.translate(QStringLiteral("Close")));
    close->setFixedSize(32, 32);
    close->setIconSize(QSize(12, 12));
    close->setAutoRaise(true);
    // A click on the button leaves the keyboard with the widget that has it.
    close->setFocusPolicy(Qt::NoFocus);
    QObject::connect(close, &QToolButton::clicked, close, [&model] { model.hideChatWindowOverlay(); });

    // Icons and borders are drawn in fixed colours, so they are made again here when the darkness
    // changes. Nothing else in this function sets them.
    followPaletteDarkness(bar, [bar, icon, close](bool dark) {
        const QColor text = bar->palette().color(QPalette::WindowText);
        icon->setPixmap(
            svgPixmap(kChatOutlineSvg, bar->palette().color(QPalette::Highlight), 20, bar->devicePixelRatioF()));
        close->setIcon(svgIcon(kCloseSvg, text));
        bar->setStyleSheet(QStringLiteral("QFrame#chatTitleBar{border:none;border-bottom:1px solid %1;}"
                                          "QToolButton#chatClose{border:none;border-radius:16px;}"
                                          "QToolButton#chatClose:hover{background:%2;}")
                               .arg(dark ? QStringLiteral("#3a3a3a") : QStringLiteral("#e0e0e0"),
                                    dark ? QStringLiteral("#454545") : QStringLiteral("#e8e8e8")));
    });
    l->addWidget(heading);
    l->addStretch(1);
    l->addWidget(close);
    return bar;
}

} // namespace

// The base needs its options before the members exist, so the lambda in the initializer builds
// them and captures the model parameter instead of model_.
DraggableChatWindow::DraggableChatWindow(QPointF position, double width, double height, ChatModel &model,
                                         DraggableKeyPosition &stored, QWidget *parent)
    : Draggable(
          [&] {
              if (stored.isInvalid()) stored.update(position);
              Options o;
              o.checkScreenSize = true;
              o.position = &stored;
              o.width = width;
              o.height = height;
              o.onPositionChanged = [&model](QPointF p) { model.setChatWindowPosition(p); };
              // The pan callback is handed to the title bar alone, so a drag inside the chat page
              // selects or scrolls there and does not move the window.
              o.builder = [&model](QWidget *self, PanUpdate pan) -> QWidget * {
                  auto *frame = new QFrame(self);
                  frame->setObjectName(QStringLiteral("chatWindowFrame"));
                  frame->setAutoFillBackground(true);
                  frame->setStyleSheet(
                      QStringLiteral("QFrame#chatWindowFrame{border:1px solid #cccccc;background:palette(window);}"));
                  auto *l = new QVBoxLayout(frame);
                  // One pixel on each side keeps the children from painting over the frame's
                  // border.
                  l->setContentsMargins(1, 1, 1, 1);
                  l->setSpacing(0);
                  l->addWidget(titleBar(model, std::move(pan), frame));
                  l->addWidget(new ChatPage(model, std::nullopt, frame), 1);
                  return frame;
              };
              return o;
          }(),
          parent),
      model_(model) {
    setObjectName(QStringLiteral("chatWindow"));
    // The builder hands its page to no one, so the page is looked up among the children.
    page_ = findChild<ChatPage *>();
    // Presses land on the child widgets and not on the window, so the filter is set on the
    // application to see them all.
    qApp->installEventFilter(this);
}

DraggableChatWindow::~DraggableChatWindow() = default;

bool DraggableChatWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto *w = qobject_cast<QWidget *>(watched);
        // Qt also sends presses to window objects that are no widgets; the cast turns those into
        // null. A press that a child ignores travels on to its parents, so the model may be told
        // more than once for one click.
        if (w && (w == this || isAncestorOf(w))) model_.onChatWindowPressed();
    }
    return Draggable::eventFilter(watched, event);
}

// ---------------------------------------------------------------- overlay

BlockableChatOverlay::BlockableChatOverlay(std::shared_ptr<BlockableOverlayState> state, DraggableKeyPosition &stored)
    : state_(state), stored_(stored) {}

void BlockableChatOverlay::setMiddleBlocked(bool blocked) {
    if (auto s = state_.lock()) s->setMiddleBlocked(blocked);
}

// Runs fn at each report of an unblocked state, not just the first. With the state gone, fn is
// dropped and never runs.
void BlockableChatOverlay::onUnblocked(QObject *context, std::function<void()> fn) {
    if (auto s = state_.lock())
        s->addMiddleBlockedListener(
            [fn = std::move(fn)](bool blocked) {
                if (!blocked) fn();
            },
            context);
}

// Returns null when the state is gone or has no overlay widget yet. Otherwise the overlay widget
// owns the new window as its Qt parent.
QObject *BlockableChatOverlay::insertChatWindow(ChatModel &model, QPointF position) {
    auto s = state_.lock();
    QWidget *overlay = s ? s->state() : nullptr;
    if (!overlay) return nullptr;
    return new DraggableChatWindow(position, ChatModel::kChatWindowWidth, ChatModel::kChatWindowHeight, model, stored_,
                                   overlay);
}

// The window disappears at once but is deleted from the event loop, so a removal that starts in
// its own close button does not destroy the button during its click. A null window is ignored.
void BlockableChatOverlay::removeChatWindow(QObject *window) {
    if (auto *w = qobject_cast<QWidget *>(window)) w->hide();
    if (window) window->deleteLater();
}

// The state must already be owned by a shared_ptr, or shared_from_this throws. The adapter keeps a
// reference to stored, which has to outlive it.
void bindChatOverlay(ChatModel &model, BlockableOverlayState &state, DraggableKeyPosition &stored) {
    model.setOverlayState(std::make_shared<BlockableChatOverlay>(state.shared_from_this(), stored));
    // A window shown over the old state stays above the new state's blocking layer.
    if (auto *window = qobject_cast<QWidget *>(model.chatWindow())) window->raise();
}

} // namespace velmora
