// The status overlay over a session's remote image: the game-mode hint
// above the quality monitor card, in the top-right corner. Neither keeps
// state of its own; both follow the session's models.
#pragma once

#include "models/quality_monitor_model.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmora {

class GameModeModel;

using TextFn = std::function<QString(const QString &)>;

// The connection's live figures, shown while the session toggle
// "show-quality-monitor" is on; zero size otherwise.
class QualityMonitor : public QFrame {
    Q_OBJECT
public:
    QualityMonitor(QualityMonitorModel &model, TextFn translate, QWidget *parent = nullptr);

    // The texts of the lines shown, as "label: value" (for the tests and
    // for accessibility), in order; empty while hidden.
    QStringList lines() const;
    bool networkDetailsExpanded() const;
    QSize sizeHint() const override;

    // One line: value + suffix, or "—" when the value is missing or empty.
    static QString rowValue(const std::optional<QString> &value, const QString &suffix = {});

private:
    // One line of the card: its label's key and the places of label and value.
    struct Row {
        QString key;
        QLabel *label = nullptr;
        QLabel *value = nullptr;
    };
    QString translated(const QString &key) const { return translate_ ? translate_(key) : key; }
    void build();
    Row addRow(QWidget *parent, QVBoxLayout *into, const QString &labelKey);
    // Shows the model's figures in the lines built once: a click on the
    // card's toggle spans new figures without losing its button.
    void refresh();

    QPointer<QualityMonitorModel> model_;
    TextFn translate_;
    std::vector<Row> rows_;       // the figures, then route and transport
    std::vector<Row> detailRows_; // relay endpoint, previous relay
    QToolButton *detailsToggle_ = nullptr;
    QWidget *details_ = nullptr;
    bool expanded_ = false;
    QStringList lines_;
};

// What the hint says about the game mode now; empty when it says nothing.
QString gameModeHintText(const GameModeModel &game);

// The session's game-mode hint: the state of the game mode over the picture.
class GameModeHint : public QLabel {
    Q_OBJECT
public:
    explicit GameModeHint(QWidget *parent = nullptr);
    void setHint(const QString &text);
    // Shows the model's hint from now on, again whenever the model changes.
    void follow(GameModeModel &game);
};

class RemoteStatusOverlay : public QWidget {
    Q_OBJECT
public:
    RemoteStatusOverlay(QualityMonitorModel &model, TextFn translate, QWidget *parent = nullptr);
    GameModeHint *hint() const { return hint_; }
    QualityMonitor *monitor() const { return monitor_; }
    QScrollArea *scrollArea() const { return scroll_; }

    static constexpr int kMargin = 10;
    static constexpr int kMaxWidth = 292;

protected:
    bool event(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();
    void takePointerOnCard();

    GameModeHint *hint_;
    QualityMonitor *monitor_;
    QScrollArea *scroll_;
};

} // namespace velmora
