// The small controls every settings tab is built from: a radio row, a titled
// card, a button, an indented labelled row and a drop-down. Each takes its
// texts as translation keys and translates them itself.
#pragma once

#include "common/ui_services.h"

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace velmora {

// One choice of a group: selected when its value is the group's value. A
// click on the radio or the row reports the row's value; without a callback
// the row is disabled and its label greyed.
class SettingsRadio : public QWidget {
    Q_OBJECT
public:
    SettingsRadio(const UiServices &services, const QString &value, const QString &groupValue, const QString &label,
                  std::function<void(const QString &)> onChanged, QWidget *parent = nullptr);
    QRadioButton *radio() const { return radio_; }
    QLabel *label() const { return label_; }
    const QString &value() const { return value_; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void choose();

    QString value_;
    std::function<void(const QString &)> onChanged_;
    QRadioButton *radio_;
    QLabel *label_;
};

// A titled card, at most 540 wide, stacking its children.
class SettingsCard : public QWidget {
    Q_OBJECT
public:
    SettingsCard(const UiServices &services, const QString &title, QWidget *parent = nullptr);
    void add(QWidget *child);
    QLabel *title() const { return title_; }

private:
    QLabel *title_;
    QVBoxLayout *column_;
};

struct SettingsButtonOptions {
    bool enabled = true;
    QString style; // replaces the button's style sheet when set
    QString tip;   // a translation key shown as the tooltip
};

// A raised button; a disabled one has no action.
QPushButton *settingsButton(const UiServices &services, const QString &label, std::function<void()> action,
                            SettingsButtonOptions options = {}, QWidget *parent = nullptr);

// An indented row: the label and ": " (greyed when disabled), then child.
class SubLabeledRow : public QWidget {
    Q_OBJECT
public:
    SubLabeledRow(const UiServices &services, const QString &label, QWidget *child, bool enabled,
                  QWidget *parent = nullptr);
    QLabel *label() const { return label_; }

private:
    QLabel *label_;
};

// A check box row that shows a state kept elsewhere (a record, a list, a
// PIN): a click on the box or the row while enabled asks onToggle for the
// opposite state and leaves the box as it was; the owner shows the outcome
// with setChecked. The extra widget, when given, stands between box and
// label and shows only while checked.
class SettingsCheckRow : public QWidget {
    Q_OBJECT
public:
    SettingsCheckRow(const UiServices &services, const QString &label, bool checked, bool enabled,
                     std::function<void(bool wanted)> onToggle, QWidget *extra = nullptr, QWidget *parent = nullptr);
    void setChecked(bool checked);
    bool isChecked() const;
    QCheckBox *box() const { return box_; }
    QLabel *label() const { return label_; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void toggle();

    bool enabled_;
    bool checked_ = false;
    std::function<void(bool)> onToggle_;
    QCheckBox *box_;
    QWidget *extra_;
    QLabel *label_;
};

// The column of holder, made on first use, emptied for new content: the old
// children leave the tree at once and are freed on the next turn, since the
// change may come from inside one of their own handlers.
QVBoxLayout *emptiedColumn(QWidget *holder);

// A drop-down over parallel key and value lists. The shown entry is the
// value of initialKey, or the first one when the key is not listed; choosing
// another entry reports its key (the first key for repeated texts).
class SettingsComboBox : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::vector<QString> keys;
        std::vector<QString> values;
        QString initialKey;
        std::function<void(const QString &key)> onChanged;
        bool enabled = true;
    };
    explicit SettingsComboBox(Options options, QWidget *parent = nullptr);
    QComboBox *combo() const { return combo_; }

private:
    void onActivated(int index);

    Options options_;
    QComboBox *combo_;
    int shown_ = 0;
};

} // namespace velmora
