/*
 * Puts stored viewer options back to their defaults, from a card on the settings page through a
 * dialog down to the core. The dialog keeps its chosen level, busy flag and failure flag in one
 * shared struct, and its builder draws the widgets from that struct. Confirming walks the keys of
 * the level one after another, skipping the fixed ones. The dialog's answer then tells the card
 * whether to show a toast.
 */
#include "desktop/settings/restore_defaults.h"

#include "common/theme.h"
#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/toast.h"
#include "desktop/instance_services.h"
#include "desktop/settings/settings_controls.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

namespace velmora {
namespace {

// These two local options are touched at the guide level alone: the first is emptied, the second
// set to "choose".
const QString kGuideKey = QStringLiteral("brisel-orvo-guide-member-v2");
const QString kEntryKey = QStringLiteral("brisel-orvo-entry-v1");

const TarrowResetLevel kLevels[] = {TarrowResetLevel::display, TarrowResetLevel::controls, TarrowResetLevel::guide};

// Shared by the builder and the running reset, so that the choice and the outcome survive a
// rebuild, which starts from new widgets. The level is kept after a failure, and a second try
// repeats the same choice.
struct ResetDialogState {
    TarrowResetLevel level = TarrowResetLevel::display;
    bool busy = false;
    bool failed = false;
};

QWidget *wrappedLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// One level of the dialog: its title over its detail; the whole row chooses.
class LevelRow : public QWidget {
public:
    // The row keeps no selection of its own: it shows the one handed in and reports a click
    // through choose.
    LevelRow(TarrowResetLevel level, bool selected, bool enabled, std::function<void()> choose)
        : enabled_(enabled), choose_(std::move(choose)) {
        setObjectName(QStringLiteral("ResetLevel_%1").arg(int(level)));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 4);
        radio_ = new QRadioButton(this);
        // Qt's automatic exclusivity works among buttons of one parent, and here each button has
        // its own row as parent. The selected flag decides instead. A click on the checked button
        // would uncheck it, and the rebuild that follows the choice sets it again.
        radio_->setAutoExclusive(false);
        radio_->setChecked(selected);
        radio_->setEnabled(enabled);
        row->addWidget(radio_, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(new QLabel(tarrowResetLevelTitle(level), this));
        auto *detail = wrappedLabel(tarrowResetLevelDetail(level), this);
        QFont small = detail->font();
        small.setPixelSize(12);
        detail->setFont(small);
        texts->addWidget(detail);
        row->addLayout(texts, 1);
        setEnabled(enabled);
        // Uses clicked, which setChecked() does not emit, so building a row never counts as a
        // choice.
        connect(radio_, &QRadioButton::clicked, this, [this] { pick(); });
    }

protected:
    void mousePressEvent(QMouseEvent *event) override {
        // A press on the labels passes through them to the row, while the radio button takes its
        // own presses and reports them through clicked.
        if (event->button() == Qt::LeftButton) pick();
        QWidget::mousePressEvent(event);
    }

private:
    void pick() {
        if (!enabled_) return;
        // The callback asks for a rebuild, which may delete this row together with choose_.
        // Running a local copy keeps the function alive until it returns.
        auto choose = choose_;
        choose();
    }
    bool enabled_;
    std::function<void()> choose_;
    QRadioButton *radio_;
};

// Takes its arguments by value because the coroutine goes on after the click handler that started
// it has returned.
QCoro::Task<void> runReset(std::shared_ptr<ResetDialogState> state,
                           std::function<QCoro::Task<void>(TarrowResetLevel)> reset, std::function<void()> rebuild,
                           std::function<void(bool)> close, QPointer<QWidget> alive) {
    // Both the confirm button and the dialog's submit action lead here, so this test is what stops
    // a second run beside the first.
    if (state->busy) co_return;
    state->busy = true;
    state->failed = false;
    // Redraws before the work starts: the rows are disabled, the confirm button shows the progress
    // text and an earlier failure line disappears.
    rebuild();
    bool done = true;
    try {
        auto work = reset(state->level);
        co_await work;
    } catch (...) {
        // Any exception counts as a failure, including the "Settings locked" one from the fixed
        // test. It ends here and does not reach runDetached.
        done = false;
    }
    if (!alive) co_return;
    if (done) {
        close(true);
        co_return;
    }
    // Busy must be cleared before the rebuild, or the new rows and buttons would be built disabled
    // and no other try could start.
    state->busy = false;
    state->failed = true;
    rebuild();
}

// A row of the tile: the restore icon, the title and subtitle, a chevron.
class TileRow : public QWidget {
public:
    explicit TileRow(std::function<void()> onTap) : onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("RestoreDefaultsRow"));
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 6, 0, 6);
        auto *icon = new QLabel(QStringLiteral("\u21BA"), this);
        QFont big = icon->font();
        big.setPixelSize(20);
        icon->setFont(big);
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->addWidget(new QLabel(QStringLiteral("恢復預設設定"), this));
        auto *subtitle = new QLabel(QStringLiteral("選擇要還原的畫面、操作或導引設定"), this);
        QFont small = subtitle->font();
        small.setPixelSize(12);
        subtitle->setFont(small);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        row->addWidget(new QLabel(QStringLiteral("\u203A"), this));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // Acts on release and only inside the row, so a user who pressed by mistake can drag off
        // the row to call it off.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> onTap_;
};

// The tile is a QPointer because the settings page can be closed while the dialog waits for its
// answer.
QCoro::Task<void> openResetDialog(AppInstance &app, QPointer<QWidget> tile) {
    OverlayDialogManager &dialogs = globalDialogManager(app);
    TarrowResetOperations ops = TarrowResetOperations::ofCore(app);
    // Copies ops into the closure, so the operations last as long as the dialog may call them.
    auto reset = [ops](TarrowResetLevel level) { return resetTarrowPreferences(level, ops); };
    auto shown = tarrowResetDialog(dialogs, reset);
    const bool done = co_await shown;
    // No toast after a cancel, and none when there is no tile left whose window could show it.
    if (!done || !tile) co_return;
    ToastOptions notice;
    notice.durationMs = 4000;
    showToast(tile->window(), uiServicesOf(app), QStringLiteral("已套用所選的預設設定。"), notice);
}

} // namespace

QString tarrowResetLevelTitle(TarrowResetLevel level) {
    switch (level) {
    case TarrowResetLevel::display:
        return QStringLiteral("只重設畫面");
    case TarrowResetLevel::controls:
        return QStringLiteral("畫面與操作偏好");
    case TarrowResetLevel::guide:
        return QStringLiteral("畫面、操作與首次導引");
    }
    // Reached only by a value outside the enum; the cases above cover the named levels.
    return {};
}

QString tarrowResetLevelDetail(TarrowResetLevel level) {
    switch (level) {
    case TarrowResetLevel::display:
        return QStringLiteral("縮放、捲動、畫質、影格率、色彩與編碼。");
    case TarrowResetLevel::controls:
        return QStringLiteral("加上滑鼠、觸控板、工具列、多螢幕與品質監測。");
    case TarrowResetLevel::guide:
        return QStringLiteral("包含前兩級，下次開啟時重新選擇試用或會員登入。");
    }
    return {};
}

// The levels are nested: display gives 8 keys, and controls adds 12 for a total of 20. Guide
// returns the same 20, since its two extra entries are local options, which resetTarrowPreferences
// writes by another operation. A new session key belongs in the first list if the narrowest level
// should clear it too.
std::vector<QString> tarrowResetKeys(TarrowResetLevel level) {
    std::vector<QString> keys = {"view_style",           "scroll_style", "edge-scroll-edge-thickness", "image_quality",
                                 "custom_image_quality", "custom-fps",   "codec-preference",           "i444"};
    if (level == TarrowResetLevel::display) return keys;
    for (const char *key :
         {"trackpad-speed", "reverse_mouse_wheel", "swap-left-right-mouse", "show_remote_cursor",
          "follow_remote_cursor", "follow_remote_window", "zoom-cursor", "collapse_toolbar", "show_monitors_toolbar",
          "show_quality_monitor", "displays_as_individual_windows", "use_all_my_displays_for_the_remote_session"})
        keys.push_back(QString::fromLatin1(key));
    return keys;
}

TarrowResetOperations TarrowResetOperations::ofCore(AppInstance &app) {
    // The three closures keep this plain pointer, so the app must outlive every copy of the
    // operations.
    AppInstance *a = &app;
    TarrowResetOperations ops;
    ops.clearUserDefault = [a](QString key) -> QCoro::Task<void> {
        // Clearing means writing an empty value for the key.
        auto write = a->core().mainSetUserDefaultOption(key, QString());
        co_await write;
    };
    ops.isFixed = [a](QString key) -> QCoro::Task<bool> {
        // The lock is tested again for each key, so settings that become locked midway end the run
        // at the next key.
        if (a->core().isDisableSettings()) throw std::runtime_error("Settings locked");
        co_return a->core().mainIsOptionFixed(key);
    };
    ops.setLocalOption = [a](QString key, QString value) -> QCoro::Task<void> {
        auto write = a->core().mainSetLocalOption(key, value);
        co_await write;
    };
    return ops;
}

QCoro::Task<void> resetTarrowPreferences(TarrowResetLevel level, TarrowResetOperations ops) {
    // The list lives in the coroutine's frame for the whole loop, so key stays valid across the
    // awaits.
    for (const QString &key : tarrowResetKeys(level)) {
        auto fixed = ops.isFixed(key);
        // A fixed key is passed over and is no failure: a level whose keys are all fixed still
        // completes.
        if (co_await fixed) continue;
        auto cleared = ops.clearUserDefault(key);
        co_await cleared;
    }
    // The guide options come last. If a session key fails, the exception leaves before this point
    // and both of them keep their values.
    if (level != TarrowResetLevel::guide) co_return;
    const std::pair<QString, QString> locals[] = {{kGuideKey, QString()}, {kEntryKey, QStringLiteral("choose")}};
    for (const auto &[key, value] : locals) {
        auto fixed = ops.isFixed(key);
        if (co_await fixed) continue;
        auto written = ops.setLocalOption(key, value);
        co_await written;
    }
}

QCoro::Task<bool> tarrowResetDialog(OverlayDialogManager &dialogs,
                                    std::function<QCoro::Task<void>(TarrowResetLevel)> reset) {
    auto state = std::make_shared<ResetDialogState>();
    const UiServices services = dialogs.services();
    // Captures by value, with the state behind a shared pointer: each run of the builder makes new
    // widgets but sees the same state.
    auto builder = [state, reset, services](std::function<void()> rebuild, OverlayDialogManager::Close<bool> close,
                                            QWidget *) -> QWidget * {
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("TarrowResetBody"));
        body->setFixedWidth(420);
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(
            wrappedLabel(QStringLiteral("選擇要還原的範圍。新連線會使用產品預設，個別電腦的設定不變。"), body));
        for (TarrowResetLevel level : kLevels)
            col->addWidget(new LevelRow(level, level == state->level, !state->busy, [state, level, rebuild] {
                // Only remembers the choice; nothing is written before the user confirms.
                state->level = level;
                rebuild();
            }));
        col->addWidget(wrappedLabel(
            QStringLiteral("所有級距都保留 ORVO 登入、密碼、電腦清單、伺服器及安全權限；管理員鎖定的項目不變。"),
            body));
        if (state->failed) {
            auto *failure = new QLabel(QStringLiteral("未全部完成。請確認設定未被鎖定，再重新套用。"), body);
            failure->setObjectName(QStringLiteral("TarrowResetFailure"));
            failure->setWordWrap(true);
            QPalette p = failure->palette();
            p.setColor(QPalette::WindowText, QColor(0xFF, 0x33, 0x33));
            failure->setPalette(p);
            col->addWidget(failure);
        }
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // The scroll area takes ownership of the body, so the body needs no other parent.
        scroll->setWidget(body);
        // Leaves 20 pixels beside the body's fixed width of 420.
        scroll->setMinimumWidth(440);

        QPointer<QWidget> alive(scroll);
        auto cancel = [state, close] {
            // A running reset cannot be called off, so cancel does nothing until it has ended.
            if (!state->busy) close(false);
        };
        auto start = [state, reset, rebuild, close, alive] {
            runDetached(runReset(
                            state, reset, rebuild, [close](bool r) { close(r); }, alive),
                        QStringLiteral("Failed to restore the defaults: "));
        };
        DialogButtonOptions text;
        text.isOutline = true;
        // While busy both buttons get an empty function in place of their action.
        auto *cancelButton =
            dialogButton(services, QStringLiteral("取消"), state->busy ? std::function<void()>{} : cancel, text);
        cancelButton->setObjectName(QStringLiteral("TarrowResetCancel"));
        auto *confirm = dialogButton(services, state->busy ? QStringLiteral("正在還原…") : QStringLiteral("確認還原"),
                                     state->busy ? std::function<void()>{} : start);
        confirm->setObjectName(QStringLiteral("TarrowResetConfirm"));

        CustomAlertDialog::Options o;
        o.title = CustomAlertDialog::titleLabel(QStringLiteral("恢復預設設定"));
        o.content = scroll;
        o.actions = {cancelButton, confirm};
        // Stays bound while busy, unlike the button; the busy test in runReset drops the extra
        // call.
        o.onSubmit = start;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    };
    OverlayDialogManager::ShowOptions show;
    show.tag = QStringLiteral("tarrow-reset");
    // Neither a click beside the dialog nor the back action closes it, which leaves the cancel
    // function, with its busy test, as the way out.
    show.clickMaskDismiss = false;
    show.backDismiss = false;
    auto shown = dialogs.show<bool>(builder, show);
    const std::optional<bool> result = co_await shown;
    // A dialog that ends without an answer counts as cancelled.
    co_return result.value_or(false);
}

QWidget *tarrowResetTile(AppInstance &app, QWidget *parent) {
    const UiServices services = uiServicesOf(app);
    auto *card = new SettingsCard(services, QStringLiteral("恢復預設"), parent);
    card->setObjectName(QStringLiteral("RestoreDefaultsTile"));
    AppInstance *a = &app;
    QPointer<QWidget> self(card);
    // The click handler holds the app as a plain pointer, which must stay valid as long as the
    // card, and the card itself as a QPointer.
    card->add(new TileRow(
        [a, self] { runDetached(openResetDialog(*a, self), QStringLiteral("Failed to show the restore dialog: ")); }));
    return card;
}

} // namespace velmora
