// One tag of the current address book as a small chip: filled with the
// tag's colour while its name is in a watched list of selected names, on
// the background colour otherwise; a click runs the caller's action (which
// toggles the name in that list). Where the caller offers it, a secondary
// click or a long press opens the tag's menu: rename, change the colour,
// delete. Painted, without child widgets.
#pragma once

#include "platform/rx.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QTimer;

#include <functional>

#include <qcoro/qcorotask.h>

namespace velmora {

class AppInstance;

class AddressBookTag : public QWidget {
    Q_OBJECT
public:
    // The chip follows tags for as long as it lives; it keeps no reference
    // to the list itself, which may go first.
    AddressBookTag(AppInstance &app, QString name, Rx<QStringList> &tags, std::function<void()> onTap,
                   QWidget *parent = nullptr);
    // showActionMenu: the chip offers its menu (never for "Untagged").
    AddressBookTag(AppInstance &app, QString name, Rx<QStringList> &tags, std::function<void()> onTap,
                   bool showActionMenu, QWidget *parent = nullptr);

    const QString &name() const { return name_; }
    bool isSelected() const { return selected_; }
    // What the chip writes: "Untagged" translated, any other name as it is.
    QString label() const;
    bool offersMenu() const;
    // Where the menu opens: the pointer's place at the last press.
    QPoint menuPosition() const { return menuPos_; }
    // The menu at the recorded place; completes when it closes.
    QCoro::Task<void> openMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kMargin = 4, kRadius = 4, kInsetX = 6, kInsetY = 2, kDot = 8, kDotGap = 4;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool hasDot() const;
    // The width of everything but the label.
    int fixedWidth() const;

    QPointer<AppInstance> app_;
    QString name_;
    std::function<void()> onTap_;
    bool showActionMenu_ = false;
    bool selected_ = false;
    bool pressed_ = false;
    bool rightPressed_ = false;
    QPoint menuPos_;
    QTimer *longPress_ = nullptr;
};

} // namespace velmora
