/*
 * Draws a switch and an options button on one coloured box and turns clicks into calls on the game
 * mode model. The model holds the state; its changed signal runs refresh, which derives the face,
 * check state and tooltip from reason, on and needsRetry. A tap stops the mode directly or starts
 * it through activate and its dialogs. The options popup sends string values back to choose. Work
 * that waits runs detached, so the control can be gone or hidden by the time it resumes.
 */
#include "desktop/widgets/game_mode_controls.h"

#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/svg_icon.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/game_mode_model.h"
#include "platform/async_util.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

namespace velmora {
namespace {

constexpr int kEntryHeight = 48;
constexpr int kWideEntry = 300;

// Who this client is when the texts name the local machine, and the chord
// that gives the mouse back to it (the game-input model's release).
const QString kReleaseChord = QStringLiteral("Alt＋點一下");

// An SVG asset drawn in one colour at size x size logical pixels.
QPixmap tintedIcon(const QString &path, const QColor &colour, int size, qreal dpr) {
    QFile file(path);
    // A file that cannot be opened gives a null pixmap, and the callers then draw no icon.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return svgPixmap(file.readAll(), colour, size, dpr);
}

QColor white(double alpha) {
    QColor c(Qt::white);
    c.setAlphaF(alpha);
    return c;
}

// The options button: a tune icon, no face of its own (the box is the face).
class GameOptionsButton : public QAbstractButton {
public:
    GameOptionsButton(bool vertical, QWidget *parent) : QAbstractButton(parent) {
        setFixedSize(vertical ? 48 : 32, 36);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const QPixmap icon = tintedIcon(QStringLiteral(":/assets/tune.svg"), white(0.7), 18, devicePixelRatioF());
        p.drawPixmap(QPoint((width() - 18) / 2, (height() - 18) / 2), icon);
    }
};

// The mark before a check entry's label.
class CheckMark : public QWidget {
public:
    CheckMark(bool checked, QWidget *parent = nullptr) : QWidget(parent), checked_(checked) { setFixedSize(26, 18); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(1, 1, 16, 16);
        // The colours are looked up at paint time, so the mark follows the enabled state its entry
        // passes down to it.
        const QColor accent = isEnabled() ? palette().color(QPalette::Highlight)
                                          : palette().color(QPalette::Disabled, QPalette::WindowText);
        if (checked_) {
            QPainterPath path;
            path.addRoundedRect(box, 3, 3);
            p.fillPath(path, accent);
            QPen tick(Qt::white, 2);
            p.setPen(tick);
            p.drawPolyline(QPolygonF{{4.5, 9}, {7.5, 12}, {13.5, 5.5}});
        } else {
            p.setPen(
                QPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText), 1.5));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
    }

private:
    bool checked_;
};

// Entries keep their label on one line (the popup grows to 320 for them);
// the wide lines of the peer's facts wrap.
QLabel *entryLabel(const QString &text, bool wrap = false) {
    auto *label = new QLabel(text);
    // Some of these texts come from the model or a dialog's caller; plain format keeps any markup
    // in them from being interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

// One entry of the options popup; a disabled one takes no tap.
QWidget *optionEntry(const QString &value, QWidget *child, bool enabled, std::function<void()> onTap,
                     std::optional<int> width = std::nullopt) {
    auto *item = new PopupMenuItem(child, kEntryHeight, enabled ? std::move(onTap) : std::function<void()>{});
    item->setObjectName(QStringLiteral("game-option:") + value);
    // Without a width the popup sizes the entry; the fact lines pass kWideEntry so that their
    // wrapped text has a definite width to break at.
    if (width) item->setFixedWidth(*width);
    item->setEnabled(enabled);
    return item;
}

QWidget *checkRow(const QString &text, bool checked) {
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    h->addWidget(new CheckMark(checked), 0, Qt::AlignVCenter);
    h->addWidget(entryLabel(text), 1);
    return row;
}

} // namespace

// ---------------------------------------------------------------- switch face

GameModeSwitch::GameModeSwitch(QWidget *parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("game-mode-auto"));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
}

void GameModeSwitch::setFace(const QString &svg, const QString &label) {
    svg_ = svg;
    setText(label);
    // The size hint depends on the label, so the layout has to be told when it changes. The
    // repaint is needed as well, since a new icon with the same label changes no size.
    updateGeometry();
    update();
}

QSize GameModeSwitch::sizeHint() const {
    const int label = fontMetrics().horizontalAdvance(text());
    // Left margin 6, icon 22, gap 6, then the label and 8 at the right: a label 52 wide gives 94.
    // paintEvent starts the text at the same 6 + 22 + 6 = 34, so the two must change together.
    return {6 + 22 + 6 + label + 8, 36};
}

void GameModeSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPixmap icon = tintedIcon(svg_, Qt::white, 22, devicePixelRatioF());
    p.drawPixmap(QPoint(6, (height() - 22) / 2), icon);
    p.setPen(Qt::white);
    p.drawText(QRect(6 + 22 + 6, 0, width() - 34, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---------------------------------------------------------------- the control

GameModeControls::GameModeControls(GameModeControlsConfig config, QWidget *parent)
    : QWidget(parent), config_(std::move(config)), model_(config_.model), modeButton_(new GameModeSwitch),
      separator_(new QWidget), optionsButton_(new GameOptionsButton(config_.vertical, this)) {
    setObjectName(QStringLiteral("gameModeControls"));
    auto *box = new QBoxLayout(config_.vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    box->setContentsMargins(2, 6, 2, 6);
    box->setSpacing(0);
    box->addWidget(modeButton_, 0, Qt::AlignCenter);
    if (config_.vertical) separator_->setFixedSize(24, 1);
    else separator_->setFixedSize(1, 22);
    // A plain QWidget paints no background of its own accord; with auto fill it takes the Window
    // colour set below, which is what makes the line visible.
    separator_->setAutoFillBackground(true);
    QPalette pal = separator_->palette();
    pal.setColor(QPalette::Window, white(0.24));
    separator_->setPalette(pal);
    box->addWidget(separator_, 0, Qt::AlignCenter);
    box->addWidget(optionsButton_, 0, Qt::AlignCenter);
    optionsButton_->setObjectName(QStringLiteral("game-mode-options"));
    optionsButton_->setToolTip(QStringLiteral("遊戲模式設定"));
    connect(modeButton_, &QAbstractButton::clicked, this, [this] { tap(); });
    connect(optionsButton_, &QAbstractButton::clicked, this, [this] { openOptions(); });
    if (model_) connect(model_, &GameModeModel::changed, this, [this] { refresh(); });
    refresh();
}

GameModeControls::~GameModeControls() {
    // The popup is closed along with the control whose options it shows. Its entries also hold
    // only a guarded pointer to the control, so a late tap does nothing.
    if (optionsMenu_) optionsMenu_->close();
}

LocalPopupMenu *GameModeControls::optionsMenu() const { return optionsMenu_.data(); }

QString GameModeControls::unavailableReason() const {
    if (!model_) return {};
    // Permission is tested before support, so when both are lacking the user reads about the
    // permission first.
    if (!model_->allowed()) return QStringLiteral("Game mode requires keyboard and mouse control permission");
    if (!model_->supported()) return config_.unsupportedText;
    return {};
}

// Adds the host's automatic view support to the checks of unavailableReason. An empty result means
// the mode can be used; the callers test just for that, so a new obstacle belongs here with a text
// that is not empty.
QString GameModeControls::reason() const {
    const QString unavailable = unavailableReason();
    if (!unavailable.isEmpty()) return unavailable;
    if (model_->autoViewSupported()) return {};
    return QStringLiteral("目前 Host 不支援遊戲模式；更新 Host 並重新連線後即可使用。");
}

bool GameModeControls::stopAllowed() const {
    if (!model_) return false;
    // Busy counts too, so a start still under way can be stopped. A paused model counts only until
    // it is disposed.
    return model_->enabled || model_->busy() || (model_->paused && !model_->disposed());
}

bool GameModeControls::on() const {
    // A failed takeover is not "on", even where stopAllowed is true. A tap on the switch therefore
    // tries again instead of stopping, while the popup's stop entry can still be enabled.
    if (!model_ || model_->needsRetry()) return false;
    return stopAllowed();
}

// Picks the one repair the popup may offer. It needs an enabled, usable model that is not
// switching view and is either active or paused and not disposed. With autoMode off the answer is
// resumeAuto; with autoMode on it is recoverCursor, but only while autoPending is set and a reason
// is given; otherwise none.
GameCursorRecovery GameModeControls::cursorRecoveryAction() const {
    if (!model_ || !model_->enabled || !reason().isEmpty() || model_->switchingView) return GameCursorRecovery::none;
    const bool pausedWaiting = model_->paused && !model_->disposed();
    if (!model_->active() && !pausedWaiting) return GameCursorRecovery::none;
    if (!model_->autoMode) return GameCursorRecovery::resumeAuto;
    if (model_->autoPending && !model_->autoReason.isEmpty()) return GameCursorRecovery::recoverCursor;
    return GameCursorRecovery::none;
}

// The same string names the popup entry and is compared in choose, so both sides must take it from
// here.
QString GameModeControls::recoveryValue(GameCursorRecovery action) {
    switch (action) {
    case GameCursorRecovery::recoverCursor:
        return QStringLiteral("recover-cursor");
    case GameCursorRecovery::resumeAuto:
        return QStringLiteral("resume-auto");
    case GameCursorRecovery::none:
        break;
    }
    return {};
}

QColor GameModeControls::boxColour() const {
    // The order sets the priority: an obstacle hides a pending retry, and a retry is shown before
    // the on state.
    if (!reason().isEmpty()) return QColor(0xFF424242);
    if (model_ && model_->needsRetry()) return QColor(0xFF5D4037);
    if (on()) return QColor(0xFF3949AB); // indigo 600
    return QColor(0xFF245580);
}

QString GameModeControls::switchTooltip() const {
    const QString why = reason();
    // The failure text is returned untranslated, unlike the reasons below, which go through
    // config_.translate when one is set.
    if (why.isEmpty() && model_ && model_->needsRetry()) return model_->failureReason;
    if (!why.isEmpty()) return config_.translate ? config_.translate(why) : why;
    return QStringLiteral("遊戲模式：") +
           (on() ? QStringLiteral("已開啟，點一下關閉") : QStringLiteral("已關閉，點一下開啟")) +
           QStringLiteral("\n遊戲與桌面自動切換；記住此電腦的選擇\n") + kReleaseChord + QStringLiteral(" 釋放至本機");
}

// Brings the view in line with the model and keeps no state of its own, so it can be run at any
// time after a change. The box colour is not set here: the final update makes paintEvent compute
// it afresh.
void GameModeControls::refresh() {
    const bool retry = model_ && model_->needsRetry();
    const bool isOn = on();
    modeButton_->setFace(retry  ? QStringLiteral(":/assets/refresh.svg")
                         : isOn ? QStringLiteral(":/assets/toggle_on.svg")
                                : QStringLiteral(":/assets/toggle_off.svg"),
                         retry ? QStringLiteral("重試接管") : QStringLiteral("遊戲模式"));
    if (modeButton_->isChecked() != isOn) {
        // setChecked emits toggled but not clicked, so this does not run tap again. The
        // accessibility event is sent only on a real change, which spares screen readers a repeat
        // at every model signal.
        modeButton_->setChecked(isOn);
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(modeButton_, changed);
        QAccessible::updateAccessibility(&event);
    }
    // A failure text is the peer's own: shown as it is, never as markup.
    modeButton_->setToolTip(Qt::convertFromPlainText(switchTooltip(), Qt::WhiteSpaceNormal));
    update();
}

void GameModeControls::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The insets of 2 and 6 equal the layout margins set in the constructor, so the box encloses
    // the buttons exactly.
    path.addRoundedRect(QRectF(rect()).adjusted(2, 6, -2, -6), 8, 8);
    p.fillPath(path, boxColour());
}

void GameModeControls::tap() {
    if (!model_) return;
    // The model's state decides, not the button's check mark, which Qt has already flipped by the
    // time clicked arrives.
    if (on()) {
        runDetached(model_->setEnabled(false), QStringLiteral("[GameMode] stop: "));
        return;
    }
    runDetached(activate(), QStringLiteral("[GameMode] start: "));
}

// Shows a dialog and waits for its answer: true for the positive button, false for the negative
// one, nullopt for Esc or when there is no dialog manager. The texts are taken by value because
// the coroutine outlives the caller's expressions.
QCoro::Task<std::optional<bool>> GameModeControls::ask(QString title, QString text, QString negative,
                                                       std::optional<QString> positive) {
    if (!config_.dialogs) co_return std::nullopt;
    OverlayDialogManager &dialogs = *config_.dialogs;
    const UiServices services = dialogs.services();
    OverlayDialogManager::Builder<bool> builder =
        [services, title, text, negative, positive](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                    QWidget *) -> QWidget * {
        auto *body = entryLabel(text, true);
        body->setObjectName(QStringLiteral("gameModeDialogText"));
        std::vector<QWidget *> actions;
        // The outline style marks the negative button as the lesser choice; when it is the only
        // button it gets the normal face.
        auto *no = dialogButton(services, negative, [close] { close(false); }, {.isOutline = bool(positive)});
        no->setObjectName(QStringLiteral("gameModeDialogNo"));
        actions.push_back(no);
        if (positive) {
            auto *yes = dialogButton(services, *positive, [close] { close(true); });
            yes->setObjectName(QStringLiteral("gameModeDialogYes"));
            actions.push_back(yes);
        }
        CustomAlertDialog::Options o;
        o.title = CustomAlertDialog::titleLabel(title);
        o.content = body;
        o.actions = actions;
        // Esc leaves the dialog without an answer.
        o.onCancel = [close] { close(std::nullopt); };
        return new CustomAlertDialog(o);
    };
    auto shown = dialogs.show<bool>(std::move(builder), {.tag = QStringLiteral("game-mode")});
    co_return co_await shown;
}

// Start path of a tap. With an obstacle it explains the reason and at most offers the relative
// mouse; otherwise it asks for the introduction once, then enables the model. After a wait the
// control, its visibility and the model are tested again, because the user may have left the page
// meanwhile.
QCoro::Task<void> GameModeControls::activate() {
    QPointer<GameModeControls> self(this);
    auto tr = [this](const QString &k) { return config_.translate ? config_.translate(k) : k; };
    const QString why = reason();
    if (!why.isEmpty()) {
        const bool relative = bool(config_.relativeMouseAction);
        const auto allowed = [this] { return model_ && model_->allowed(); };
        std::optional<QString> positive;
        // The second button appears only if the caller supplied the action and the peer permits
        // control; otherwise the dialog offers only the negative answer.
        if (relative && allowed())
            positive = QStringLiteral("使用相對滑鼠（") + kReleaseChord + QStringLiteral("退出）");
        auto asking = ask(QStringLiteral("遊戲模式暫時無法使用"), tr(why),
                          relative ? QStringLiteral("使用一般遠端") : QStringLiteral("OK"), positive);
        const std::optional<bool> answer = co_await asking;
        // self must be tested first, as the other tests read members of the control. Esc gives no
        // answer and ends here without any action.
        if (!self || !answer || !isVisible() || !model_) co_return;
        // Runs for both answers, since either one takes the user on to the remote screen. The
        // permission is asked for again below because it can change while the dialog is open.
        if (config_.beforeActivation) config_.beforeActivation();
        if (*answer && allowed() && config_.relativeMouseAction) config_.relativeMouseAction();
        co_return;
    }
    if (!model_->introConfirmed) {
        auto asking = ask(QStringLiteral("遊戲模式，視角與游標自動切換"),
                          QStringLiteral("依支援的遊戲與游標狀態，自動切換視角與桌面操控。\n"
                                         "會記住這台遠端電腦的開關；下次連線點進遠端畫面即可接管。\n\n") +
                              kReleaseChord +
                              QStringLiteral("　釋放滑鼠，操作本機\n\n"
                                             "釋放後點一下遠端畫面即可接管。切到其他本機視窗時也會自動釋放。"
                                             "若要關閉此功能，再按一次「遊戲模式」。"),
                          QStringLiteral("Cancel"), QStringLiteral("知道了，開始使用"));
        const std::optional<bool> answer = co_await asking;
        // Esc (nullopt) and Cancel (false) both differ from true, so introConfirmed stays unset
        // and the next tap asks again.
        if (!self || answer != std::optional<bool>(true) || !isVisible() || !model_) co_return;
        model_->introConfirmed = true;
        // The dialog's frame ends before the start, so the grab lands on the page.
        if (!co_await nextTurn(this)) co_return;
        if (!isVisible() || !model_) co_return;
    }
    // Must come before setEnabled, so that the caller's preparation is done when the model starts.
    if (config_.beforeActivation) config_.beforeActivation();
    auto starting = model_->setEnabled(true);
    co_await starting;
}

// Builds the popup's entries from the model's values at this moment. They are a snapshot: refresh
// does not touch them, so check marks in an open popup do not follow later changes.
QList<QWidget *> GameModeControls::optionEntries() {
    QList<QWidget *> out;
    if (!model_) return out;
    GameModeModel &m = *model_;
    QPointer<GameModeControls> self(this);
    auto chooseLater = [self](QString value) {
        return [self, value] {
            if (self) self->choose(value);
        };
    };
    auto check = [&](const QString &value, const QString &text, bool checked, bool enabled) {
        out << optionEntry(value, checkRow(text, checked), enabled, chooseLater(value));
    };
    // An obstacle disables only the entry for the desktop cursor; hiding the hint and resuming on
    // a click can be set regardless, and the latency choice only while the model is off.
    const bool usable = reason().isEmpty();
    check(QStringLiteral("cursor-on-connect"), QStringLiteral("這台電腦連線時使用桌面游標"), m.cursorOnConnect, usable);
    check(QStringLiteral("hide-hint"), QStringLiteral("隱藏畫面上的釋放提示"), m.hideHint, true);
    check(QStringLiteral("resume"), QStringLiteral("點回遠端畫面自動接管"), m.resumeOnClick, true);
    check(QStringLiteral("latency"), QStringLiteral("遊戲低延遲（60 FPS／畫質 50）"), m.lowLatency,
          m.state() == GameModeState::off);
    // The backend and the automatic reason are facts to read, so their entries are disabled and
    // have no callback.
    if (!m.inputBackend.isEmpty())
        out << optionEntry(QStringLiteral("backend"),
                           entryLabel(QStringLiteral("最近一次確認的輸入後端：") + m.inputBackend, true), false, {},
                           kWideEntry);
    if (m.autoMode && !m.autoReason.isEmpty()) {
        // Works on a copy: the general word for a game replaces one title in the displayed text,
        // and the model's own reason stays as it was.
        QString why = m.autoReason;
        why.replace(QStringLiteral("特戰英豪"), QStringLiteral("遊戲"));
        out << optionEntry(QStringLiteral("auto-reason"), entryLabel(QStringLiteral("自動判斷：") + why, true), false,
                           {}, kWideEntry);
    }
    const GameCursorRecovery recovery = cursorRecoveryAction();
    if (recovery != GameCursorRecovery::none) {
        const QString value = recoveryValue(recovery);
        out << optionEntry(value,
                           entryLabel(recovery == GameCursorRecovery::recoverCursor
                                          ? QStringLiteral("恢復滑鼠移動（本次連線）")
                                          : QStringLiteral("恢復自動判斷")),
                           true, chooseLater(value));
    }
    out << new PopupMenuDivider(16);
    out << optionEntry(QStringLiteral("stop"), entryLabel(QStringLiteral("關閉遊戲模式，使用一般遠端")), stopAllowed(),
                       chooseLater(QStringLiteral("stop")));
    return out;
}

void GameModeControls::openOptions() {
    // A second click while the popup is open is ignored, so there is one popup at a time. The
    // pointer is filled in by the callback passed to showMenu.
    if (optionsMenu_) return;
    MenuAppearance look;
    look.minWidth = 230;
    look.maxWidth = 320;
    QPointer<GameModeControls> self(this);
    runDetached(showMenu(this, optionEntries(), belowOf(optionsButton_), look,
                         [self](LocalPopupMenu *menu) {
                             if (self) self->optionsMenu_ = menu;
                         }),
                QStringLiteral("[GameMode] options: "));
}

// Carries out the entry with this value. Toggles negate the model's present value, not the one
// that was drawn when the popup opened, and an unknown value does nothing.
void GameModeControls::choose(const QString &value) {
    if (!model_) return;
    GameModeModel &m = *model_;
    if (value == QLatin1String("cursor-on-connect")) {
        // The recovery is worked out anew, as the model may have moved on since the popup opened.
        // If "resume-auto" was offered but the action is now none, the value matches no branch and
        // the tap has no effect.
        runDetached(m.setCursorOnConnect(!m.cursorOnConnect), QStringLiteral("[GameMode] cursor on connect: "));
    } else if (const GameCursorRecovery recovery = cursorRecoveryAction();
               recovery != GameCursorRecovery::none && value == recoveryValue(recovery)) {
        if (config_.beforeActivation) config_.beforeActivation();
        if (recovery == GameCursorRecovery::recoverCursor)
            runDetached(m.selectMode(false), QStringLiteral("[GameMode] recover cursor: "));
        else runDetached(m.selectAuto(), QStringLiteral("[GameMode] resume auto: "));
    } else if (value == QLatin1String("resume")) {
        m.setResumeOnClick(!m.resumeOnClick);
    } else if (value == QLatin1String("latency")) {
        m.configure(std::nullopt, !m.lowLatency);
    } else if (value == QLatin1String("hide-hint")) {
        runDetached(m.setHideHint(!m.hideHint), QStringLiteral("[GameMode] hide hint: "));
    } else if (value == QLatin1String("stop")) {
        runDetached(m.setEnabled(false), QStringLiteral("[GameMode] stop: "));
    }
}

} // namespace velmora
