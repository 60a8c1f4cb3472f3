// The marker of the portal's manual connection area: screens inside it
// (the connection page, the peer views) know they sit in the portal.
#pragma once

#include <QWidget>

namespace velmora {

class OrvoManualScope : public QWidget {
    Q_OBJECT
public:
    // Takes the subtree it marks as its only child.
    explicit OrvoManualScope(QWidget *subtree, QWidget *parent = nullptr);
    QWidget *subtree() const { return subtree_; }
    // True when the place lies inside an OrvoManualScope.
    static bool contains(const QWidget *place);

private:
    QWidget *subtree_;
};

} // namespace velmora
