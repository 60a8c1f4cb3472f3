// The body of the address-book tab: the account's books with a selector of
// the current one, its tags as chips that filter the list, the book's
// permission line, the banners of failed pulls and pushes, a loading bar,
// and the list of the current book's peers. Its menu adds peers and tags
// and switches the tag options. Everything goes through the window's
// address-book model.
#pragma once

#include "platform/rx.h"

#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace velmora {

class AccountGate;
class AddressBookTag;
class AppInstance;
class FlowLayout;
class PeersView;

// The names the selector offers, in order: case-insensitively sorted, the
// personal book first, with "" standing for the divider that follows it
// when more than three names are listed.
QStringList abSelectorNames(const QStringList &loaded, const QString &personal);

// The translated text of a share rule: 1 read only, 2 read and write, 3 full
// control; another number as itself.
QString shareRuleDesc(const class UiServices &services, int rule);

// Whether an address is one the web console may be opened at: http(s) with a host.
bool isWebConsoleUrl(const QString &address);

// The closed selector: the current book's name, centred, with an arrow.
// A click opens the list with its search field above the names.
class AbBookSelector : public QToolButton {
    Q_OBJECT
public:
    AbBookSelector(AppInstance &app, QWidget *parent = nullptr);
    void refresh();
    // The open list, while it is open.
    QFrame *popup() const { return popup_; }
    QLineEdit *popupSearch() const { return search_; }
    QListWidget *popupList() const { return list_; }
    // The names the list shows now (without the divider), in order.
    QStringList visibleNames() const;
    void openList();

private:
    void choose(const QString &name);
    void applySearch(const QString &text);

    QPointer<AppInstance> app_;
    QPointer<QFrame> popup_;
    QPointer<QLineEdit> search_;
    QPointer<QListWidget> list_;
};

class AddressBook : public QWidget {
    Q_OBJECT
public:
    explicit AddressBook(AppInstance &app, QWidget *parent = nullptr);

    PeersView *peersView() const { return view_; }
    AccountGate *gate() const { return gate_; }
    QWidget *sidePanel() const { return side_; }
    // Absent (null) in legacy mode and while the current book is not loaded.
    AbBookSelector *selector() const;
    QToolButton *moreButton() const { return more_; }
    QList<AddressBookTag *> chips() const;
    // The icons of the permission line with their tooltips, in order.
    QStringList permissionTips() const;
    QWidget *permissionLine() const { return permissions_; }
    QProgressBar *loadingBar() const { return loadingBar_; }
    // Opens the panel menu at the recorded place; completes when it closes.
    QCoro::Task<void> openMenu();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followCurrentBook();
    void refresh();
    void rebuildChips();
    void rebuildPermissions();
    bool currentWritable() const;

    QPointer<AppInstance> app_;
    AccountGate *gate_;
    QProgressBar *loadingBar_;
    QWidget *side_;
    AbBookSelector *selector_;
    QWidget *tagHeader_;
    QToolButton *more_;
    QWidget *chipHolder_;
    FlowLayout *chipFlow_;
    QWidget *permissions_;
    PeersView *view_;
    QPoint menuPos_;
    // Watches of the current book; replaced with the book.
    QPointer<QObject> bookWatch_;
    // What the banners show, followed from the current book.
    Rx<QString> pullError_, pushError_;
    Rx<bool> loading_{false};
};

} // namespace velmora
