// The game-mode item of a session toolbar: a switch that turns the session's
// game mode on and off, and a popup of its options beside it. The mode itself
// lives in the session's GameModeModel; this control shows its state, says
// why the mode is unavailable, walks the user through the first start and
// calls the model's operations.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class GameModeModel;
class LocalPopupMenu;
class OverlayDialogManager;

enum class GameCursorRecovery { none, recoverCursor, resumeAuto };

struct GameModeControlsConfig {
    GameModeModel *model = nullptr;
    std::function<QString(const QString &)> translate;
    // Where the control's dialogs are shown (the session's dialogs).
    OverlayDialogManager *dialogs = nullptr;
    // Shown when the peer cannot take game input.
    QString unsupportedText;
    // Runs before the mode is started from here and before a cursor recovery.
    std::function<void()> beforeActivation;
    // Turns the session's relative mouse mode on; given only where allowed.
    std::function<void()> relativeMouseAction;
    bool vertical = false;
};

// The switch's face: an icon and a label on the control's box.
class GameModeSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit GameModeSwitch(QWidget *parent = nullptr);
    void setFace(const QString &svg, const QString &label);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;
    // The control decides the state; a click only reports the tap.
    void nextCheckState() override {}

private:
    QString svg_;
};

class GameModeControls : public QWidget {
    Q_OBJECT
public:
    explicit GameModeControls(GameModeControlsConfig config, QWidget *parent = nullptr);
    ~GameModeControls() override;

    // Why game mode cannot be used here, empty when it can.
    QString unavailableReason() const;
    QString reason() const;
    bool on() const;
    bool stopAllowed() const;
    GameCursorRecovery cursorRecoveryAction() const;
    QColor boxColour() const;
    QString switchTooltip() const;

    GameModeSwitch *modeButton() const { return modeButton_; }
    QAbstractButton *optionsButton() const { return optionsButton_; }
    // The open options popup, while one is shown.
    LocalPopupMenu *optionsMenu() const;

    // The switch's tap and the options' choice (a value key).
    void tap();
    void openOptions();
    void choose(const QString &value);

    static QString recoveryValue(GameCursorRecovery action);
    // Shows the model's state again (the model notifies by itself; the
    // session's permissions do not).
    void refresh();

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QCoro::Task<void> activate();
    QCoro::Task<std::optional<bool>> ask(QString title, QString text, QString negative,
                                         std::optional<QString> positive);
    QList<QWidget *> optionEntries();

    GameModeControlsConfig config_;
    QPointer<GameModeModel> model_;
    GameModeSwitch *modeButton_;
    QWidget *separator_;
    QAbstractButton *optionsButton_;
    QPointer<LocalPopupMenu> optionsMenu_;
};

} // namespace velmora
