// The body of the accessible-devices tab: the account's device groups and
// users on the left, searchable and selectable, and beside them the devices
// the account may reach, narrowed by that selection and search. Selection
// and search live in the group model, so they outlast the panel.
#pragma once

#include "models/account_payloads.h"
#include "models/peer.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLineEdit;
class QStackedLayout;
class QVBoxLayout;

namespace velmora {

class AccountGate;
class AppInstance;
class GroupModel;
class PeersView;

// What the devices' list lets through of the group model's devices: the
// panel's search (by user and by existing device group) and its selection.
class MyGroupPeerView {
public:
    explicit MyGroupPeerView(const GroupModel &model) : model_(&model) {}
    bool filter(const Peer &peer) const;

private:
    const GroupModel *model_;
};

// The row texts of the listed users: the label, or "label (@name)" where
// two listed users share a display name.
QStringList accessibleUserLabels(const QList<UserPayload> &users);

// One row of the left pane: a device group or a user.
class AccessibleItemRow : public QWidget {
    Q_OBJECT
public:
    AccessibleItemRow(bool isGroup, QString name, QString text, bool isMe, QWidget *parent = nullptr);
    bool isGroup() const { return isGroup_; }
    const QString &name() const { return name_; }
    const QString &text() const { return text_; }
    bool isMe() const { return isMe_; }
    void setHighlighted(bool on);
    bool isHighlighted() const { return highlighted_; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool isGroup_;
    QString name_, text_;
    bool isMe_;
    bool highlighted_ = false;
    bool pressed_ = false;
};

class MyGroup : public QWidget {
    Q_OBJECT
public:
    explicit MyGroup(AppInstance &app, QWidget *parent = nullptr);

    PeersView *peersView() const { return view_; }
    AccountGate *gate() const { return gate_; }
    QLineEdit *searchField() const { return search_; }
    // The rows of the left pane, device groups first.
    QList<AccessibleItemRow *> rows() const;
    bool showsProgress() const;

private:
    void rebuildRows();
    void followLoading();
    void rowClicked(bool isGroup, const QString &name);

    QPointer<AppInstance> app_;
    AccountGate *gate_;
    QStackedLayout *body_;
    QWidget *progress_, *panes_;
    QLineEdit *search_;
    QVBoxLayout *rowColumn_;
    PeersView *view_;
};

} // namespace velmora
