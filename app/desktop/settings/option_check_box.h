// A settings row whose check box shows and writes one option's truth value.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QLabel;

namespace velmora {

class AppInstance;

struct OptionCheckBoxOptions {
    bool enabled = true;
    // Shown instead of the stored value; the row then never writes.
    std::optional<bool> fakeValue;
    // The service's global options when true, this user's local ones when false.
    bool isServer = true;
    std::function<bool(const QString &key)> optGetter;
    std::function<QCoro::Task<void>(QString key, bool value)> optSetter;
    // Shows the opposite of the stored value (for "disable …" wordings).
    bool reverse = false;
    // Called with the stored value as read back after each write.
    std::function<void(bool stored)> update;
};

class OptionCheckBox : public QWidget {
    Q_OBJECT
public:
    OptionCheckBox(AppInstance &app, const QString &label, const QString &key, OptionCheckBoxOptions options = {},
                   QWidget *parent = nullptr);

    QCheckBox *box() const { return box_; }
    QLabel *label() const { return label_; }
    bool isFixed() const { return fixed_; }
    // Whether a click changes the value.
    bool isChangeable() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool readStored() const;
    void show(bool stored);
    void changeTo(bool shown);
    static QCoro::Task<void> writeThenReread(QPointer<OptionCheckBox> self, bool stored);

    AppInstance &app_;
    QString key_;
    OptionCheckBoxOptions options_;
    bool fixed_ = false;
    bool writing_ = false;
    QCheckBox *box_;
    QLabel *label_;
};

} // namespace velmora
