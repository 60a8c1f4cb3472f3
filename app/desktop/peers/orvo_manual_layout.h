// The marker of the portal's manual connection area: screens inside it
// (the connection page, the peer views) know they sit in the portal.
#pragma once

#include <QWidget>

#include <utility>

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

// How wide the remote-ID field is in the portal's narrower body, for an
// available width and a text scale: it shares its line with the actions
// (connect, connection kind) when there is room for both, else it takes the
// whole width and the actions wrap below it.
struct OrvoManualFieldWidth {
    double field;
    bool actionsBeside;
};
OrvoManualFieldWidth orvoManualFieldWidth(double available, double textScale = 1);

// The ID form inside the portal's manual area: the heading with its help
// mark, under it the field and the actions beside it or, when narrow, below.
class OrvoManualForm : public QWidget {
    Q_OBJECT
public:
    OrvoManualForm(QWidget *heading, QWidget *help, QWidget *field, QWidget *actions, double textScale = 1,
                   QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Places the parts for the width; answers the height they take.
    int place(int width, bool apply) const;

    QWidget *heading_;
    QWidget *help_;
    QWidget *field_;
    QWidget *actions_;
    double textScale_;
};

// The whole manual body: the ID form, a divider 14 high and the peer tabs
// filling the rest, each as wide as the body.
class OrvoManualBody : public QWidget {
    Q_OBJECT
public:
    OrvoManualBody(QWidget *form, QWidget *peers, QWidget *parent = nullptr);
    QWidget *form() const { return form_; }
    QWidget *peers() const { return peers_; }

private:
    QWidget *form_;
    QWidget *peers_;
};

} // namespace velmora
