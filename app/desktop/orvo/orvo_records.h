// The dashboard's other two sections and its foot: one page of the member's
// orders or renewal applications with paging, and the member-services
// panel that opens the member web site. Their rows, page and count live in
// the OrvoController; these views keep none.
#pragma once

#include "desktop/orvo/orvo_guide_targets.h"
#include "orvo/orvo_controller.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>

namespace velmora {

// What one record card shows.
struct OrvoRecordFace {
    QString title;
    QString pill;
    QColor pillTone;
    QString amount;
    QStringList details; // side by side, wrapping
    QString smallDetail; // in small type after them
    QStringList extra;   // a line each
};
OrvoRecordFace orvoOrderFace(const nlohmann::ordered_json &row);
OrvoRecordFace orvoRenewalFace(const nlohmann::ordered_json &row);

class OrvoRecordsView : public QWidget {
    Q_OBJECT
public:
    // kind: "orders" or "renewals".
    OrvoRecordsView(OrvoController &controller, QWidget *parent = nullptr);
    void setKind(const QString &kind);

    QLabel *heading() const { return heading_; }
    QWidget *body() const { return body_; }
    QToolButton *previousButton() const { return previous_; }
    QToolButton *nextButton() const { return next_; }
    QLabel *pageText() const { return pageText_; }
    QWidget *pagingRow() const { return paging_; }
    // The record cards now shown, in order.
    QList<QWidget *> cards() const;

private:
    void rebuild();

    OrvoController &controller_;
    QString kind_ = QStringLiteral("orders");
    QString shownKey_;
    QLabel *heading_;
    QLabel *description_;
    QWidget *body_;
    QWidget *paging_;
    QToolButton *previous_;
    QToolButton *next_;
    QLabel *pageText_;
};

struct OrvoServicesActions {
    // Opens a page of the member site (path, title).
    std::function<void(const QString &path, const QString &title)> openAccountPage;
    // The member-site dialog.
    std::function<void()> memberSite;
};

// "會員服務": the renewal and reservation pages and the member-site dialog.
class OrvoServicesPanel : public QFrame {
    Q_OBJECT
public:
    OrvoServicesPanel(OrvoServicesActions actions, OrvoGuideTargets &targets, QWidget *parent = nullptr);
    QPushButton *renewButton() const { return renew_; }
    QPushButton *reserveButton() const { return reserve_; }
    QPushButton *memberSiteButton() const { return site_; }

private:
    QPushButton *renew_;
    QPushButton *reserve_;
    QPushButton *site_;
};

} // namespace velmora
