// The buttons of dialogs: filled or outlined, with a translated label, and
// the outlined button that counts down to pressing itself.
#pragma once

#include "common/ui_services.h"

#include <QIcon>
#include <QPushButton>
#include <QString>

#include <functional>
#include <memory>

namespace velmora {

struct DialogButtonOptions {
    QIcon icon{};
    bool isOutline = false;
    QString styleSheet{}; // extra style of the button
};

// A dialog button with the translated label: outlined or filled, disabled
// when there is no action.
QPushButton *dialogButton(const UiServices &services, const QString &label, std::function<void()> onPressed,
                          const DialogButtonOptions &options = {}, QWidget *parent = nullptr);

// An outlined button whose label counts down once a second ("OK (5s)") and,
// with submitOnTimeout, presses itself once after reaching zero. It can be
// pressed at any time while it has an action.
class CountDownButton : public QPushButton {
    Q_OBJECT
public:
    CountDownButton(const UiServices &services, QString text, std::function<void()> onPressed, int submitTimeout,
                    bool submitOnTimeout, QWidget *parent = nullptr);
    int count() const { return count_; }
    // Replaces the action; an empty action disables the button.
    void setOnPressed(std::function<void()> onPressed);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void tick();
    void updateLabel();

    UiServices services_;
    QString text_;
    std::function<void()> onPressed_;
    int count_;
    bool submitOnTimeout_;
    bool everShown_ = false;
    std::unique_ptr<UiTimer> timer_;
};

} // namespace velmora
