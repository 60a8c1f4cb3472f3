// Type-ahead search on lists: what the user types within a short time
// adds up to the searched text.
#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace velmora {

enum class ListSearchAction { search = 0, next = 1 };

// Type-ahead text of a list: letters typed within 1.5 s of each other add up.
class TimeoutStringBuffer {
public:
    explicit TimeoutStringBuffer(std::shared_ptr<UiClock> clock);
    ListSearchAction input(const QString &typed);
    const QString &buffer() const { return buffer_; }

private:
    std::shared_ptr<UiClock> clock_;
    QString buffer_;
    qint64 lastInput_;
};

// Type-ahead search on a list view: takes the list's keys that carry text.
class ListSearchActionListener : public QObject {
    Q_OBJECT
public:
    ListSearchActionListener(QWidget *listView, std::shared_ptr<UiClock> clock, std::function<void(QString)> onNext,
                             std::function<void(QString)> onSearch);
    const TimeoutStringBuffer &buffer() const { return buffer_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TimeoutStringBuffer buffer_;
    std::function<void(QString)> onNext_, onSearch_;
};

} // namespace velmora
