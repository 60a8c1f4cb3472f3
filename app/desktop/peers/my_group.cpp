/*
 * Shows the device groups and users of the account beside the peers they give access to, and lets
 * a search or a selected row narrow those peers. The state lives in GroupModel: typing and row
 * clicks only write to it, and subscriptions then rebuild the rows and refilter the view.
 * MyGroupPeerView::filter() reads the same values, which keeps both sides in step. A stacked
 * layout swaps the panes for a progress bar during a load that has nothing to show yet, and an
 * AccountGate wraps the whole content.
 */
#include "desktop/peers/my_group.h"

#include "common/small_functions.h"
#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "common/widgets/small_views.h"
#include "common/widgets/svg_icon.h"
#include "desktop/peers/account_gate.h"
#include "desktop/peers/peer_tool_icons.h"
#include "desktop/peers/peers_view.h"
#include "desktop/peers/side_pane.h"
#include "desktop/widgets/delayed_tooltip.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace velmora {

namespace {

const QColor kGroupIconColor(0xFF0071FF);
constexpr int kLeftWidth = 150;
constexpr int kRowHeight = 32;

// The caller must pass the search text in lower case, since only the user's names are lowered
// here. An empty text matches every user.
bool userMatches(const UserPayload &user, const QString &lowered) {
    return user.name.toLower().contains(lowered) || user.displayNameOrName().toLower().contains(lowered);
}

} // namespace

// A peer has to pass the search and then the selection. The search does not look at the peer's own
// name or id: it goes through the user or device group the peer belongs to.
bool MyGroupPeerView::filter(const Peer &peer) const {
    const QString search = model_->searchAccessibleItemNameText().toLower();
    if (!search.isEmpty()) {
        bool byUser = false;
        // The peer carries only a login name, so the listed user is looked up to let the display
        // name count too. A search for "ann" finds the peer of login u7 when that user is
        // displayed as Anna.
        for (const UserPayload &user : model_->users())
            if (user.name == peer.loginName && userMatches(user, search)) {
                byUser = true;
                break;
            }
        bool byGroup = false;
        // Reached only when no user matched. The group's name must contain the text and also be
        // among the listed device groups; a name found on the peer alone is not enough.
        if (!byUser && peer.deviceGroupName.toLower().contains(search))
            for (const DeviceGroupPayload &group : model_->deviceGroups())
                if (group.name == peer.deviceGroupName) {
                    byGroup = true;
                    break;
                }
        if (!byUser && !byGroup) return false;
    }
    // The selection compares whole names, with case, while the search accepts parts. The selected
    // kind decides which field of the peer is compared, and without a selection the search alone
    // decides.
    const QString selected = model_->selectedAccessibleItemName();
    if (!selected.isEmpty())
        return model_->isSelectedDeviceGroup() ? peer.deviceGroupName == selected : peer.loginName == selected;
    return true;
}

// Returns one label per user in the given order, so callers can pair the two lists by index. Two
// users displayed as Sam with the names sam1 and sam2 become "Sam (@sam1)" and "Sam (@sam2)".
QStringList accessibleUserLabels(const QList<UserPayload> &users) {
    QHash<QString, int> counts;
    for (const UserPayload &user : users) ++counts[user.displayNameOrName()];
    QStringList out;
    for (const UserPayload &user : users) {
        const QString label = user.displayNameOrName();
        // A user without a display name keeps the plain label even when it is shared, since the
        // label is then the name already. With a user kim and another, k2, displayed as kim, the
        // labels are "kim" and "kim (@k2)".
        if (counts.value(label) > 1 && !user.displayName.trimmed().isEmpty())
            out << QStringLiteral("%1 (@%2)").arg(label, user.name);
        else out << label;
    }
    return out;
}

// The name identifies the row for selection and the badge colour; the text is what is shown and
// may carry the added name. The tooltip holds the full text because painting may elide it.
AccessibleItemRow::AccessibleItemRow(bool isGroup, QString name, QString text, bool isMe, QWidget *parent)
    : QWidget(parent), isGroup_(isGroup), name_(std::move(name)), text_(std::move(text)), isMe_(isMe) {
    setObjectName(isGroup_ ? QStringLiteral("accessibleGroupRow") : QStringLiteral("accessibleUserRow"));
    setFixedHeight(kRowHeight);
    setCursor(Qt::PointingHandCursor);
    setToolTip(plainToolTip(text_));
}

void AccessibleItemRow::setHighlighted(bool on) {
    // Spares a repaint when nothing changes.
    if (on == highlighted_) return;
    highlighted_ = on;
    update();
}

void AccessibleItemRow::mousePressEvent(QMouseEvent *event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void AccessibleItemRow::mouseReleaseEvent(QMouseEvent *event) {
    // The left button must go down and come up on the same row for a click to count.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // Emitted after the row's own state is settled, as the receiver may cause this row to be
    // replaced.
    if (click) emit clicked();
}

void AccessibleItemRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    if (highlighted_) {
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.18);
        p.fillRect(rect(), fill);
    }
    QColor divider = ink;
    divider.setAlphaF(0.12);
    p.fillRect(QRect(0, height() - 1, width(), 1), divider);

    // x is the running left edge: the text begins at 8 + 19 + 6 = 33 in a group row and at 8 + 20
    // + 6 = 34 in a user row.
    int x = 8;
    const int mid = height() / 2;
    if (isGroup_) {
        p.drawPixmap(QRect(x, mid - 19 / 2, 19, 19),
                     svgPixmap(peerToolIcon(PeerToolIcon::deviceGroup), kGroupIconColor, 19, devicePixelRatioF()));
        x += 19 + 6;
    } else {
        // The badge's colour follows the name, so a user keeps it in every list.
        const QRect badge(x, mid - 10, 20, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(str2color(name_, 175));
        p.drawEllipse(badge);
        QFont small = font();
        small.setPixelSize(11);
        p.setFont(small);
        p.setPen(Qt::white);
        // The letter comes from the shown label, unlike the colour, which comes from the name.
        p.drawText(badge, Qt::AlignCenter, text_.left(1).toUpper());
        x += 20 + 6;
    }
    p.setFont(font());
    const QFontMetrics metrics = fontMetrics();
    int meWidth = 0;
    QFont meFont = font();
    meFont.setPixelSize(12);
    const QFontMetrics meMetrics(meFont);
    // Room for the word, 8 px of padding within its frame and a 4 px gap before it. It is set
    // aside before the text is elided, so a long name cannot push the mark out of the row.
    if (isMe_) meWidth = meMetrics.horizontalAdvance(QStringLiteral("Me")) + 8 + 4;
    // A user row 142 px wide without the mark leaves 142 - 34 - 6 = 102 px for the label.
    const int textWidth = std::max(0, width() - x - 6 - meWidth);
    const QString shown = metrics.elidedText(text_, Qt::ElideRight, textWidth);
    p.setPen(ink);
    p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (isMe_) {
        // Placed behind the text as elided, so the mark follows a short name directly instead of
        // sitting at the right edge.
        const int tagX = x + metrics.horizontalAdvance(shown) + 4;
        const QRect tag(tagX, mid - meMetrics.height() / 2 - 1, meWidth - 4, meMetrics.height() + 2);
        QColor frame = ink;
        frame.setAlphaF(0.5);
        p.setPen(QPen(frame, 1));
        p.setBrush(Qt::NoBrush);
        // The half pixel puts the centre of the 1 px line inside the pixels, which keeps the frame
        // sharp.
        p.drawRoundedRect(QRectF(tag).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setFont(meFont);
        p.setPen(ink);
        p.drawText(tag, Qt::AlignCenter, QStringLiteral("Me"));
    }
}

// The widgets are built from the inside out, and the subscriptions come after them because their
// callbacks use the row column, the view and the stacked layout.
MyGroup::MyGroup(AppInstance &app, QWidget *parent) : QWidget(parent), app_(&app) {
    setObjectName(QStringLiteral("myGroup"));
    const UiServices services = app.globalFFI().uiServices();
    GroupModel &group = app.windowStores().groupModel;

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The callbacks below check this guard, since the app may be gone by the time one of them
    // runs.
    QPointer<AppInstance> guard(&app);
    column->addWidget(buildErrorBanner(
        services,
        [guard] {
            if (guard) guard->windowStores().groupModel.groupLoadError.set(QString());
        },
        group.groupLoadError, group.groupLoading, content));

    auto *bodyHolder = new QWidget(content);
    body_ = new QStackedLayout(bodyHolder);
    body_->setContentsMargins(0, 0, 0, 0);
    progress_ = new QWidget(bodyHolder);
    auto *progressColumn = new QVBoxLayout(progress_);
    auto *bar = new QProgressBar(progress_);
    bar->setObjectName(QStringLiteral("myGroupProgress"));
    // A range of 0 to 0 shows activity without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(120);
    progressColumn->addWidget(bar, 0, Qt::AlignCenter);
    body_->addWidget(progress_);

    panes_ = new QWidget(bodyHolder);
    auto *row = new QHBoxLayout(panes_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *left = new SidePane(kLeftWidth, panes_);
    left->setObjectName(QStringLiteral("accessibleItems"));
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(4, 4, 4, 4);
    leftColumn->setSpacing(0);
    search_ = new QLineEdit(left);
    search_->setObjectName(QStringLiteral("accessibleSearch"));
    search_->setFrame(false);
    QFont searchFont = search_->font();
    searchFont.setPixelSize(14);
    search_->setFont(searchFont);
    search_->addAction(svgIcon(peerToolIcon(PeerToolIcon::search), palette().color(QPalette::WindowText)),
                       QLineEdit::LeadingPosition);
    livePlaceholder(services, search_, QStringLiteral("Search"));
    // The text lives in the model: a panel built again shows what was typed.
    search_->setText(group.searchAccessibleItemNameText());
    // textEdited reports only what the user types, so filling the field from code does not clear
    // the selection.
    connect(search_, &QLineEdit::textEdited, this, [guard](const QString &text) {
        if (!guard) return;
        GroupModel &g = guard->windowStores().groupModel;
        g.searchAccessibleItemNameText.set(text);
        // Typing drops the selected row; otherwise the new search would be narrowed further by a
        // choice made for the old one.
        g.selectedAccessibleItemName.set(QString());
    });
    leftColumn->addWidget(search_);
    auto *scroll = new QScrollArea(left);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rowsHolder = new QWidget(scroll);
    rowsHolder->setAutoFillBackground(false);
    rowColumn_ = new QVBoxLayout(rowsHolder);
    rowColumn_->setContentsMargins(0, 0, 0, 0);
    rowColumn_->setSpacing(0);
    // Holds the rows at the top. Rows are inserted before it, and rebuildRows() leaves it in
    // place.
    rowColumn_->addStretch(1);
    scroll->setWidget(rowsHolder);
    scroll->viewport()->setAutoFillBackground(false);
    leftColumn->addWidget(scroll, 1);
    row->addWidget(left);
    view_ = buildPeersView(app, PeerTabIndex::group, panes_);
    row->addWidget(view_, 1);
    body_->addWidget(panes_);
    column->addWidget(bodyHolder, 1);

    gate_ = new AccountGate(app, content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(gate_);

    // A generic parameter lets one callback serve values of different types. The row list and the
    // peers view depend on the same state, so both are refreshed.
    auto rows = [this](auto &&) {
        rebuildRows();
        view_->refilter();
    };
    group.users.subscribe(this, rows);
    group.deviceGroups.subscribe(this, rows);
    group.searchAccessibleItemNameText.subscribe(this, rows);
    group.selectedAccessibleItemName.subscribe(this, rows);
    group.isSelectedDeviceGroup.subscribe(this, rows);
    // The user's name affects only the Me mark and not which peers pass, so the view is not
    // filtered again.
    app.windowStores().userModel.userName.subscribe(this, [this](const QString &) { rebuildRows(); });
    group.groupLoading.subscribe(this, [this](bool) { followLoading(); });
    group.peers.subscribe(this, [this](const PeerList &) { followLoading(); });
    // Shows what the model already holds, without waiting for a change.
    rebuildRows();
    followLoading();
}

// Returns the rows from top to bottom, groups before users. The stretch has no widget and is
// passed over, as are rows already taken out of the layout.
QList<AccessibleItemRow *> MyGroup::rows() const {
    QList<AccessibleItemRow *> out;
    for (int i = 0; i < rowColumn_->count(); ++i)
        if (auto *r = qobject_cast<AccessibleItemRow *>(rowColumn_->itemAt(i)->widget())) out << r;
    return out;
}

bool MyGroup::showsProgress() const { return body_->currentWidget() == progress_; }

void MyGroup::followLoading() {
    if (!app_) return;
    const GroupModel &group = app_->windowStores().groupModel;
    const bool empty = group.deviceGroups().isEmpty() && group.users().isEmpty() && group.peers().isEmpty();
    // The progress bar needs both a running load and empty lists, so a reload keeps the rows and
    // peers on screen.
    body_->setCurrentWidget(group.groupLoading() && empty ? progress_ : panes_);
}

void MyGroup::rebuildRows() {
    if (!app_) return;
    const GroupModel &group = app_->windowStores().groupModel;
    const QString me = app_->windowStores().userModel.userName();
    const QString search = group.searchAccessibleItemNameText().toLower();
    // A row may be the one whose click got here: it goes once its event is done.
    for (AccessibleItemRow *r : rows()) {
        // Taken out of the layout at once, so the later call of rows() finds only the new ones,
        // and hidden because it remains a child until it is deleted.
        rowColumn_->removeWidget(r);
        r->hide();
        r->deleteLater();
    }
    // The insert position runs on from the groups into the users, which puts all groups first and
    // keeps the stretch last.
    int at = 0;
    for (const DeviceGroupPayload &g : group.deviceGroups()) {
        if (!search.isEmpty() && !g.name.toLower().contains(search)) continue;
        auto *r = new AccessibleItemRow(true, g.name, g.name, false);
        rowColumn_->insertWidget(at++, r);
    }
    QList<UserPayload> users;
    for (const UserPayload &u : group.users())
        if (search.isEmpty() || userMatches(u, search)) users << u;
    // Labels are made from the users left by the search, so a name shared only with a hidden user
    // gets no addition: when the search sam1 leaves one of two users called Sam, that row reads
    // just "Sam".
    const QStringList labels = accessibleUserLabels(users);
    for (qsizetype i = 0; i < users.size(); ++i) {
        auto *r = new AccessibleItemRow(false, users[i].name, labels[i], users[i].name == me);
        rowColumn_->insertWidget(at++, r);
    }
    const bool groupSelected = group.isSelectedDeviceGroup();
    const QString selected = group.selectedAccessibleItemName();
    for (AccessibleItemRow *r : rows()) {
        // The kind is compared too, because a group and a user may have the same name.
        r->setHighlighted(!selected.isEmpty() && r->isGroup() == groupSelected && r->name() == selected);
        // The callback keeps its own copies of the kind and name and does not refer to the row,
        // which may be on its way out.
        connect(r, &AccessibleItemRow::clicked, this,
                [this, isGroup = r->isGroup(), name = r->name()] { rowClicked(isGroup, name); });
    }
}

// Changes only the model; the highlight and the filtered peers follow through the subscriptions
// set up in the constructor.
void MyGroup::rowClicked(bool isGroup, const QString &name) {
    if (!app_) return;
    GroupModel &group = app_->windowStores().groupModel;
    // A click on the selected row clears the selection, keeping its kind.
    if (group.isSelectedDeviceGroup() == isGroup && group.selectedAccessibleItemName() == name) {
        group.selectedAccessibleItemName.set(QString());
        return;
    }
    // Kind and name belong together: the name alone would leave filter() comparing it with the
    // wrong field of the peer.
    group.isSelectedDeviceGroup.set(isGroup);
    group.selectedAccessibleItemName.set(name);
}

} // namespace velmora
