/*
 * Shows a session's live connection figures and its game-mode hint in the corner of the remote
 * image, while the rest of the image stays usable. A change of the quality model makes the monitor
 * rewrite its rows, after which the overlay lays itself out again: the hint first, then the card
 * in the height left under it, then the area that takes the pointer. The hint gets its text
 * separately, from the game model given to follow(), and stays hidden until there is some. Layout
 * requests, shows and hides of both children are watched too, and lead to the same layout pass.
 */
#include "desktop/session/remote_status_overlay.h"

#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "models/game_mode_model.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

const QString kNone = QStringLiteral("—");

// One point smaller than the default font but never under 7: 9 becomes 8, 7.5 becomes 7. A font
// sized in pixels reports -1 points and also ends at 7.
QLabel *smallLabel(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
    l->setFont(f);
    return l;
}

} // namespace

// ---------------------------------------------------------------- quality monitor

QualityMonitor::QualityMonitor(QualityMonitorModel &model, TextFn translate, QWidget *parent)
    : QFrame(parent), model_(&model), translate_(std::move(translate)) {
    setObjectName(QStringLiteral("qualityMonitor"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette p = palette();
    QColor surface = p.color(QPalette::Window);
    // Slightly see-through, 240 of 255, so the image still shows faintly behind the card.
    surface.setAlpha(240);
    p.setColor(QPalette::Window, surface);
    setPalette(p);
    setMaximumWidth(RemoteStatusOverlay::kMaxWidth);
    // The rows must exist before the first refresh(), which indexes them.
    build();
    connect(&model, &QualityMonitorModel::changed, this, [this] { refresh(); });
    onRebuild(this, [this] { refresh(); });
    refresh();
}

// The suffix is dropped along with a missing value: "60" with " FPS" gives "60 FPS", while no
// value gives a bare dash.
QString QualityMonitor::rowValue(const std::optional<QString> &value, const QString &suffix) {
    if (!value || value->isEmpty()) return kNone;
    return *value + suffix;
}

QStringList QualityMonitor::lines() const { return lines_; }
bool QualityMonitor::networkDetailsExpanded() const { return expanded_; }

// Asks the model rather than the widget's visibility. The zero size is what makes the overlay's
// relayout() hide the scroll area.
QSize QualityMonitor::sizeHint() const {
    if (!model_ || !model_->show()) return {0, 0};
    return QFrame::sizeHint();
}

QualityMonitor::Row QualityMonitor::addRow(QWidget *parent, QVBoxLayout *into, const QString &labelKey) {
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 1, 0, 1);
    Row r;
    // The untranslated key is kept so that refresh() can look the label up again.
    r.key = labelKey;
    r.label = smallLabel(translated(labelKey), row);
    h->addWidget(r.label);
    h->addStretch(1);
    r.value = smallLabel(kNone, row);
    r.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(r.value);
    into->addWidget(row);
    return r;
}

void QualityMonitor::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 8, 10, 8);
    auto *body = new QWidget(this);
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The order here is bound to the values array in refresh(), which pairs figures with rows by
    // index alone. The divider below is not a row and shifts nothing; route and transport follow
    // as indexes 6 and 7.
    for (const QString &key : {textKey("Transfer speed"), textKey("Frame rate"), textKey("Latency"),
                               textKey("Target bitrate"), textKey("Video codec"), textKey("Color sampling")})
        rows_.push_back(addRow(body, col, key));
    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    col->addWidget(divider);
    rows_.push_back(addRow(body, col, textKey("Current route")));
    rows_.push_back(addRow(body, col, textKey("Transport protocol")));

    // A collapsed, dense section: the relay figures matter only when a relay
    // misbehaves.
    detailsToggle_ = new QToolButton(body);
    detailsToggle_->setObjectName(QStringLiteral("networkDetails"));
    detailsToggle_->setAutoRaise(true);
    // Over a session view the keyboard belongs to the peer: neither a click
    // nor Tab moves it here.
    detailsToggle_->setFocusPolicy(Qt::NoFocus);
    detailsToggle_->setCheckable(true);
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    col->addWidget(detailsToggle_);
    details_ = new QWidget(body);
    auto *dcol = new QVBoxLayout(details_);
    dcol->setContentsMargins(8, 0, 0, 0);
    dcol->setSpacing(0);
    detailRows_.push_back(addRow(details_, dcol, textKey("Relay endpoint")));
    detailRows_.push_back(addRow(details_, dcol, textKey("Previous relay")));
    col->addWidget(details_);
    // The button only records the choice; refresh() applies it to the arrow, the section and the
    // listed lines.
    connect(detailsToggle_, &QToolButton::toggled, this, [this](bool on) {
        expanded_ = on;
        refresh();
    });
    outer->addWidget(body);
}

void QualityMonitor::refresh() {
    // Cleared before the early return, so a hidden monitor lists no lines.
    lines_.clear();
    if (!model_ || !model_->show()) {
        hide();
        updateGeometry();
        return;
    }
    const QualityMonitorData &d = model_->data();
    // One entry per row, in the order of build(): index 1 pairs the frame rate row with d.fps and
    // " FPS". The loop below runs over rows_, so a row added there without an entry here would
    // read past the end of the array.
    const std::pair<std::optional<QString>, QString> values[] = {
        {d.speed, {}},
        {d.fps, QStringLiteral(" FPS")},
        {d.delay, QStringLiteral(" ms")},
        {d.targetBitrate, QStringLiteral(" kbit/s")},
        {d.codecFormat, {}},
        {d.chroma, {}},
        {model_->routeName(), {}},
        {model_->transport(), {}},
    };
    auto put = [this](const Row &row, const std::optional<QString> &value, const QString &suffix, bool listed) {
        // Translated each time: the language may change during the session.
        const QString label = translated(row.key);
        const QString shown = rowValue(value, suffix);
        row.label->setText(label);
        row.value->setText(shown);
        if (listed) lines_ << label + QStringLiteral(": ") + shown;
    };
    for (size_t i = 0; i < rows_.size(); ++i) put(rows_[i], values[i].first, values[i].second, true);
    // Collapsed lines are not shown.
    put(detailRows_[0], model_->endpoint(), {}, expanded_);
    // Both relay rows get their texts even when collapsed, so they are current when opened; only
    // their place in lines_ depends on expanded_.
    put(detailRows_[1], model_->previous(), {}, expanded_);
    {
        // A setChecked that changes the button emits toggled, whose handler calls refresh() again;
        // the blocker prevents that re-entry.
        const QSignalBlocker quiet(detailsToggle_);
        detailsToggle_->setChecked(expanded_);
    }
    detailsToggle_->setText(translated(textKey("Network details")));
    detailsToggle_->setArrowType(expanded_ ? Qt::DownArrow : Qt::RightArrow);
    details_->setVisible(expanded_);
    show();
    updateGeometry();
    // Inside the overlay the parent is the scroll area's viewport, which has to learn of the new
    // size as well.
    if (parentWidget()) parentWidget()->updateGeometry();
}

// ---------------------------------------------------------------- game-mode hint

GameModeHint::GameModeHint(QWidget *parent) : QLabel(parent) {
    setObjectName(QStringLiteral("gameModeHint"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // The same limit as the one relayout() puts on the hint's width.
    setMaximumWidth(280);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("QLabel { color: #f0f0f0; background: rgba(20, 20, 20, 190); border-radius: 6px;"
                                 " padding: 6px 8px; font-size: 11px; }"));
    hide();
}

// An empty text hides the label, so no empty dark box is left on the image.
void GameModeHint::setHint(const QString &text) {
    setText(text);
    setVisible(!text.isEmpty());
    if (parentWidget()) parentWidget()->updateGeometry();
}

// Shows the present state at once instead of waiting for the first change. Each call adds a
// connection and drops none made before.
void GameModeHint::follow(GameModeModel &game) {
    QPointer<GameModeModel> model(&game);
    connect(&game, &GameModeModel::changed, this, [this, model] {
        if (model) setHint(gameModeHintText(*model));
    });
    setHint(gameModeHintText(game));
}

// The order of the tests is the priority: pending, then paused, then active, and a failure only
// when none of these holds. A failure reason also overrides hideHint, so a stopped takeover is
// reported even to a user who turned hints off.
QString gameModeHintText(const GameModeModel &game) {
    const bool failed = !game.failureReason.isEmpty();
    const bool pausedWaiting = game.paused && !game.disposed();
    if (game.hideHint && !failed) return {};
    if (game.state() == GameModeState::pending) return QStringLiteral("等候 Windows 確認 · 再按遊戲模式可取消");
    if (pausedWaiting)
        return game.resumeOnClick ? QStringLiteral("遊戲模式已開啟 · 點遠端畫面接管\n已釋放至本機")
                                  : QStringLiteral("已釋放至本機 · 請在遊戲模式設定啟用「點回遠端畫面自動接管」");
    // The waiting text needs both autoMode and autoPending. With autoMode alone, the prefix is
    // followed by the view or cursor text that lockView picks; without it, that text stands alone.
    if (game.active()) {
        QString first;
        if (game.autoMode) first = QStringLiteral("遊戲模式 · ");
        if (game.autoMode && game.autoPending) first += QStringLiteral("等候判斷");
        else first += game.lockView ? QStringLiteral("遊戲視角") : QStringLiteral("桌面游標");
        // This client gives the mouse back with Alt and a click.
        return first + QStringLiteral("\nAlt＋點一下 釋放至本機");
    }
    if (failed) return QStringLiteral("接管已停止：") + game.failureReason + QStringLiteral(" · 請從工具列重新選擇");
    return {};
}

// ---------------------------------------------------------------- overlay

RemoteStatusOverlay::RemoteStatusOverlay(QualityMonitorModel &model, TextFn translate, QWidget *parent)
    : QWidget(parent), hint_(new GameModeHint(parent ? parent : this)),
      monitor_(new QualityMonitor(model, std::move(translate))), scroll_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("remoteStatusOverlay"));
    // Only the card takes the pointer (clicks, the wheel): the overlay is
    // masked to it, so its empty part lets the pointer through to the image.
    // The hint, transparent to the pointer, lies beside the overlay rather
    // than in it: a mask would clip its painting too.
    setAttribute(Qt::WA_NoSystemBackground);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The card lies over the session view, whose keys go to the peer.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->setAttribute(Qt::WA_NoSystemBackground);
    scroll_->viewport()->setAutoFillBackground(false);
    // The monitor was created without a parent; the scroll area takes ownership of it here.
    scroll_->setWidget(monitor_);
    monitor_->installEventFilter(this);
    hint_->installEventFilter(this);
    // The monitor connected to this signal earlier, in its own constructor, and Qt runs slots in
    // the order of connection. Its rows are therefore already up to date when this measures them.
    connect(&model, &QualityMonitorModel::changed, this, [this] { relayout(); });
    relayout();
}

bool RemoteStatusOverlay::event(QEvent *e) {
    const bool done = QWidget::event(e);
    switch (e->type()) {
    case QEvent::Move:
        // A hint beside the overlay is placed in the parent's coordinates, so it has to be moved
        // along.
        relayout();
        break;
    case QEvent::ZOrderChange:
        // Raising the overlay would put it above its sibling hint; this brings the hint back on
        // top.
        if (hint_->parentWidget() != this) hint_->raise();
        break;
    default:
        break;
    }
    return done;
}

bool RemoteStatusOverlay::eventFilter(QObject *watched, QEvent *event) {
    // Queued because relayout() resizes, shows and hides the widgets whose events are being
    // handled here; it runs once the event is finished. The event itself is passed on, not
    // swallowed.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show || event->type() == QEvent::Hide)
        QMetaObject::invokeMethod(
            this, [this] { relayout(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void RemoteStatusOverlay::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    relayout();
}

// Works from the top down, with y as the next free line. The isHidden() tests look at explicit
// hiding only, so the layout also comes out right before the window is on screen.
void RemoteStatusOverlay::relayout() {
    const int right = width() - kMargin;
    int y = kMargin;
    if (!hint_->isHidden()) {
        const int w = std::min(280, std::min(hint_->sizeHint().width(), width() - 2 * kMargin));
        // The label wraps, so its height depends on the width just chosen; the size hint serves
        // when no such height is given.
        const int h = hint_->heightForWidth(w) > 0 ? hint_->heightForWidth(w) : hint_->sizeHint().height();
        // A hint beside the overlay needs the overlay's position added: with the overlay at (0,
        // 40), its top is at 50 rather than 10.
        const QPoint origin = hint_->parentWidget() == this ? QPoint() : pos();
        hint_->setGeometry(origin.x() + right - w, origin.y() + y, std::max(0, w), h);
        y += h + 8;
    }
    const QSize want = monitor_->sizeHint();
    if (want.isEmpty() || monitor_->isHidden()) {
        scroll_->hide();
        takePointerOnCard();
        return;
    }
    // The card scrolls inside the overlay rather than running past the view.
    const int available = std::max(0, height() - kMargin - y);
    const bool scrolls = want.height() > available;
    // The card is widened by the scroll bar so that the bar does not eat into the values: 250 plus
    // a bar of 14 gives 264. kMaxWidth still limits the sum.
    const int barWidth = scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
    const int w = std::min(kMaxWidth, std::min(want.width() + barWidth, width() - 2 * kMargin));
    scroll_->setGeometry(right - w, y, std::max(0, w), std::min(want.height(), available));
    scroll_->show();
    takePointerOnCard();
}

// Reads the scroll area's visibility and geometry, so relayout() calls it last, after both are
// settled.
void RemoteStatusOverlay::takePointerOnCard() {
    const bool card = !scroll_->isHidden() && !scroll_->geometry().isEmpty();
    // An empty mask would mean "no mask": without a card the overlay takes
    // no pointer at all.
    setAttribute(Qt::WA_TransparentForMouseEvents, !card);
    // The scroll area is a direct child, so its geometry is already in the overlay coordinates
    // that the mask uses.
    if (card) setMask(QRegion(scroll_->geometry()));
    else clearMask();
}

} // namespace velmora
