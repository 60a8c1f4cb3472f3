// The bar the peer browser's header turns into while peers are being
// selected: what can be done with the selected peers of the current list,
// their count, "Select All" and "Close".
#pragma once

#include "common/small_functions.h"

#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;

namespace velmora {

class AppInstance;
class HoverAction;

// Appends the ids that are no favourites yet, in their order.
QCoro::Task<bool> addPeersToFavorites(AppInstance &app, QStringList ids);

class PeerSelectionBar : public QWidget {
    Q_OBJECT
public:
    explicit PeerSelectionBar(AppInstance &app, QWidget *parent = nullptr);

    // Shows the count and the buttons the selection and the current list
    // allow now.
    void refresh();

private:
    void confirmDelete();
    void addToFavorites();
    void addToAddressBook();
    void editTags();
    bool canAddToAddressBook() const;
    QStringList selectedIds() const;
    void leaveSelection();

    AppInstance *app_;
    QWidget *actions_;
    HoverAction *delete_, *addFav_, *addAb_, *editTag_, *selectAll_;
    QLabel *count_;
};

} // namespace velmora
