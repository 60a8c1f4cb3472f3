// The rows of the styled card menu of outgoing-only builds: a header with
// the peer's title, buttons, and check-box rows for switches.
#pragma once

#include "desktop/widgets/popup_menu.h"

#include <QWidget>

#include <functional>

namespace velmora {

class ComputerMenuRow : public QWidget {
    Q_OBJECT
public:
    // A click first closes the menu, then runs onTap; a header takes no clicks.
    ComputerMenuRow(QWidget *child, std::function<void()> onTap, bool isHeader, QColor primary,
                    QWidget *parent = nullptr);
    bool isHeader() const { return header_; }

protected:
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    std::function<void()> onTap_;
    bool header_;
    bool hovered_ = false;
    QColor primary_;
};

// A menu entry that builds one ComputerMenuRow.
class ComputerMenuRowEntry : public MenuEntryBase {
public:
    static std::shared_ptr<ComputerMenuRowEntry> header(const QString &title, QColor primary);
    static std::shared_ptr<ComputerMenuRowEntry> button(MenuEntryButton::ChildBuilder child,
                                                        std::function<void()> onTap);
    static std::shared_ptr<ComputerMenuRowEntry> check(const QString &text, bool checked, QColor primary,
                                                       std::function<void()> onTap);
    QList<QWidget *> build(QWidget *context, const MenuConfig &conf) override;

private:
    ComputerMenuRowEntry() : MenuEntryBase(true, {}, {}) {}
    std::function<QWidget *()> child_;
    std::function<void()> onTap_;
    bool header_ = false;
    QColor primary_;
};

} // namespace velmora
