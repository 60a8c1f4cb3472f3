// The portal's guided tour: a step-by-step overlay over the whole window
// that dims it, leaves the control a step talks about clear in a blue frame
// and shows the step beside it. The member tour walks the dashboard, the
// tabs and the header; the visitor tour the sign-in view and the header.
#pragma once

#include "desktop/orvo/orvo_guide_targets.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace velmora {

class OrvoWelcome : public QWidget {
    Q_OBJECT
public:
    // close: runs once, when the tour is skipped or finished.
    OrvoWelcome(OrvoGuideTargets &targets, bool member, std::function<void()> close, QWidget *parent = nullptr);
    ~OrvoWelcome() override;

    bool member() const { return member_; }
    int stepCount() const { return int(steps_.size()); }
    int index() const { return index_; }
    bool measuring() const { return measuring_; }
    // The current target's place in the tour's area, none while unmeasured
    // or without a control; and the part of it that is framed.
    std::optional<QRect> target() const { return target_; }
    std::optional<QRect> highlight() const;

    // The parts tests read and click.
    QWidget *panel() const { return panel_; }
    QLabel *headerText() const { return header_; }
    QLabel *counter() const { return counter_; }
    QLabel *title() const { return title_; }
    QLabel *body() const { return body_; }
    QProgressBar *progress() const { return progress_; }
    QPushButton *skipButton() const { return skip_; }
    QPushButton *backButton() const { return back_; }
    QPushButton *nextButton() const { return next_; }

signals:
    // After every measurement (the highlight and the panel have moved).
    void focused();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Step {
        const char *target;
        const char *title;
        const char *body;
        bool needsTarget;
    };
    // The dim over the area with the clear, framed hole.
    class Spotlight {
    public:
        static void paint(QPainter &painter, const QRect &area, const std::optional<QRect> &highlight);
    };
    // Where the panel stands beside, below or above the highlight.
    class GuidePosition {
    public:
        // measure: the panel's height at a width; answers the panel's frame.
        static QRect place(QSize area, const std::optional<QRect> &highlight,
                           const std::function<int(int width)> &measure);
    };

    static const std::vector<Step> &memberSteps();
    static const std::vector<Step> &visitorSteps();
    void go(int index);
    QCoro::Task<void> focus();
    void showStep();
    void placePanel();
    void scheduleFocus();
    void finish();
    QWidget *targetElement() const;

    OrvoGuideTargets &targets_;
    bool member_;
    std::function<void()> close_;
    std::vector<Step> steps_;
    int index_ = 0;
    std::optional<QRect> target_;
    bool measuring_ = true;
    bool started_ = false;
    QPointer<QWidget> watchedWindow_;

    QWidget *panel_ = nullptr;
    QLabel *header_ = nullptr;
    QLabel *counter_ = nullptr;
    QLabel *title_ = nullptr;
    QLabel *body_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QScrollArea *stepArea_ = nullptr;
    QPushButton *skip_ = nullptr;
    QPushButton *back_ = nullptr;
    QPushButton *next_ = nullptr;
};

} // namespace velmora
