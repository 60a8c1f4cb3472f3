// The frame every dialog is drawn in.
#pragma once

#include "common/ui_services.h"

#include <QFrame>
#include <QLabel>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace velmora {

// The frame of every dialog: title, body (at most maxContentWidth wide,
// scrolled when it does not fit), buttons at the bottom right. Escape runs
// onCancel, Enter (also on the keypad) runs onSubmit until Tab was used to
// walk the controls; after that Enter acts on the focused control.
class CustomAlertDialog : public QFrame {
    Q_OBJECT
public:
    struct Options {
        QWidget *title = nullptr; // none: no title row
        QMargins titlePadding{24, 20, 24, 0};
        QWidget *content = nullptr;
        std::vector<QWidget *> actions;
        int maxContentWidth = 500;
        // The dialog grows when its content asks for more room (an error line
        // shown under a field) instead of scrolling it. Off by default: a
        // dialog that grows is placed again, and its fields move under the pointer.
        bool growsWithContent = false;
        std::function<void()> onSubmit;
        std::function<void()> onCancel;
    };
    explicit CustomAlertDialog(Options options, QWidget *parent = nullptr);

    // A plain-text title label.
    static QLabel *titleLabel(const QString &text, int fontSize = 18);
    // The translation of key, in the words of the moment.
    static QLabel *titleLabel(const UiServices &services, const QString &key, int fontSize = 18);

    bool tabUsed() const { return tabUsed_; }

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Takes the colours of the window's look: the page under a dialog may
    // paint itself otherwise (a remote picture is framed in black), and text
    // drawn from the page's palette would not stand out from the card.
    void adoptWindowLook();

    std::function<void()> onSubmit_;
    std::function<void()> onCancel_;
    bool tabUsed_ = false;
    bool focusScheduled_ = false;
    QPointer<QWidget> focusBeforeHide_;
    QPointer<QWidget> lookSource_;
};

} // namespace velmora
