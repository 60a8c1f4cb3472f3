// The member's dashboard, the portal page's body while a member is signed
// in: the overview, the member's computers as searchable, filtered cards
// with their lease and local connection state, and the connect action. It
// keeps no member data: it follows the window's OrvoController, polls the
// local session states every 2 s and refreshes the list silently every 30 s.
#pragma once

#include "desktop/orvo/orvo_guide_targets.h"
#include "orvo/orvo_controller.h"
#include "platform/clock.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>

class QVariantAnimation;

namespace velmora {

class OrvoRecordsView;
class OrvoServicesPanel;
class OrvoTag;

struct OrvoDashboardOptions {
    OrvoController *controller = nullptr;
    // Opens a page of the member site (path, title); for the records views.
    std::function<void(const QString &path, const QString &title)> openAccountPage;
    OrvoGuideTargets *targets = nullptr;
    // True while the guided tour is on screen.
    std::function<bool()> tourRunning;
    // True while the main window's Home tab is the selected one.
    std::function<bool()> homeSelected;
    // True while a dialog stands over the dashboard.
    std::function<bool()> dialogAbove;
    // The rename and repair dialogs of a computer row.
    std::function<void(const nlohmann::ordered_json &row)> onRename;
    std::function<void(const nlohmann::ordered_json &row)> onRepair;
    // The member-site dialog of the member-services panel.
    std::function<void()> onMemberSite;
    // The clock of the poll timer and of the lease texts' "now".
    std::shared_ptr<UiClock> clock;
    std::function<QDateTime()> now;
};

// One computer's card.
class OrvoComputerCard : public QFrame {
    Q_OBJECT
public:
    explicit OrvoComputerCard(QWidget *parent = nullptr);
    struct View {
        nlohmann::ordered_json row;
        QString state;
        bool connectEnabled = false;
        bool renameEnabled = false;
        bool repairEnabled = false;
        bool sideBySide = false;
        QDateTime now;
    };
    void present(const View &view);

    qint64 computerId() const { return computerId_; }
    QLabel *title() const { return title_; }
    QLabel *subtitle() const { return subtitle_; }
    OrvoTag *pill() const { return pill_; }
    QLabel *leaseText() const { return leaseText_; }
    QLabel *leaseDate() const { return leaseDate_; }
    QWidget *leaseLine() const { return leaseLine_; }
    QLabel *message() const { return message_; }
    QPushButton *connectButton() const { return connect_; }
    QPushButton *repairButton() const { return repair_; }
    QToolButton *renameButton() const { return rename_; }
    bool buttonsAtSide() const { return sideBySide_; }
    QColor outline() const { return outline_; }

signals:
    void connectPressed(qint64 computerId);
    void renamePressed(qint64 computerId);
    void repairPressed(qint64 computerId);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void arrange(bool sideBySide);
    void accent(const QColor &target);

    qint64 computerId_ = 0;
    QString shownKey_;
    bool sideBySide_ = false;
    QColor outline_;
    QColor outlineTarget_;
    QVariantAnimation *accentAnimation_ = nullptr;
    QLabel *icon_;
    QLabel *title_;
    QLabel *subtitle_;
    QToolButton *rename_;
    OrvoTag *pill_;
    QFrame *leaseLine_;
    QLabel *leaseIcon_;
    QLabel *leaseText_;
    QLabel *leaseDate_;
    QLabel *message_;
    QPushButton *connect_;
    QPushButton *repair_;
    QWidget *info_;
    QWidget *buttons_;
};

// Lays the cards out in columns (orvoCardColumns), 14 apart.
class OrvoCardGrid : public QWidget {
    Q_OBJECT
public:
    explicit OrvoCardGrid(QWidget *parent = nullptr);
    void setCards(QList<OrvoComputerCard *> cards, bool compact);
    const QList<OrvoComputerCard *> &cards() const { return cards_; }
    int columns() const { return columns_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int place(int width, bool apply) const;

    QList<OrvoComputerCard *> cards_;
    bool compact_ = false;
    mutable int columns_ = 1;
};

class OrvoDashboard : public QWidget {
    Q_OBJECT
public:
    explicit OrvoDashboard(OrvoDashboardOptions options, QWidget *parent = nullptr);
    ~OrvoDashboard() override;

    enum class Section { computers, orders, renewals };
    enum class Filter { all, valid, invalid };
    Section section() const { return section_; }
    Section effectiveSection() const;
    Filter filter() const { return filter_; }
    const QString &searchText() const { return search_; }
    bool compact() const;
    // How many times the computers view was built (an unchanged poll builds nothing).
    int builds() const { return builds_; }

    // The parts tests reach.
    QPushButton *sectionButton(Section s) const;
    QToolButton *refreshButton() const { return refresh_; }
    QLineEdit *searchField() const { return searchField_; }
    QAction *clearSearchAction() const { return clearSearch_; }
    QPushButton *filterChip(Filter f) const;
    QLabel *emptyText() const { return emptyText_; }
    QLabel *errorText() const { return error_; }
    QLabel *noticeText() const { return notice_; }
    QWidget *supportCodeSlot() const { return supportSlot_; }
    QWidget *overview() const { return overview_; }
    QLabel *overviewLine() const { return overviewLine_; }
    QLabel *syncLine() const { return syncLine_; }
    QLabel *outageText() const { return outage_; }
    QLabel *badge() const { return badge_; }
    QLabel *figure(int index) const { return figures_[index]; }
    QProgressBar *loadingBar() const { return loadingBar_; }
    OrvoCardGrid *grid() const { return grid_; }
    OrvoRecordsView *recordsView() const { return records_; }
    OrvoServicesPanel *servicesPanel() const { return services_; }
    OrvoComputerCard *card(qint64 computerId) const;

    void setSection(Section s);
    void setFilter(Filter f);
    // A section button: a records section loads its first page.
    void selectSection(Section s);
    // The refresh button and Ctrl+R.
    void refreshNow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void rebuildOverview();
    void rebuildComputers();
    bool handleKey(QKeyEvent *key);
    void focusSearch();
    void tick();

    OrvoDashboardOptions options_;
    OrvoController &controller_;
    Section section_ = Section::computers;
    Filter filter_ = Filter::valid;
    QString search_;
    int ticks_ = 0;
    int builds_ = 0;
    bool firstShown_ = false;
    QString shownSupportCode_;
    std::unique_ptr<UiTimer> poll_;

    QPushButton *sections_[3] = {};
    QToolButton *refresh_ = nullptr;
    QWidget *column_ = nullptr;
    QWidget *overview_ = nullptr;
    QWidget *overviewFull_ = nullptr;
    QLabel *overviewLine_ = nullptr;
    QLabel *figures_[3] = {};
    QLabel *badge_ = nullptr;
    QLabel *memberBadge_ = nullptr;
    QLabel *syncLine_ = nullptr;
    QLabel *outage_ = nullptr;
    QLabel *error_ = nullptr;
    QWidget *supportSlot_ = nullptr;
    QLabel *notice_ = nullptr;
    QWidget *computersView_ = nullptr;
    QLineEdit *searchField_ = nullptr;
    QAction *clearSearch_ = nullptr;
    QPushButton *chips_[3] = {};
    QProgressBar *loadingBar_ = nullptr;
    QFrame *emptyPanel_ = nullptr;
    QLabel *emptyText_ = nullptr;
    OrvoCardGrid *grid_ = nullptr;
    OrvoRecordsView *records_ = nullptr;
    OrvoServicesPanel *services_ = nullptr;
    std::map<qint64, OrvoComputerCard *> cards_;
};

} // namespace velmora
