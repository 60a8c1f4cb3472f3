// A queue of questions asked one at a time: a 100 ms timer starts a pass,
// a pass takes the queued events in arrival order and awaits each, and only
// one timer or one pass exists at a time. The overwrite questions of file
// transfer run on it, an answer "for all conflicts" carried over the rest
// of the send it belongs to.
#pragma once

#include "models/event_fields.h"
#include "platform/async_util.h"
#include "platform/clock.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class FileModel;

template <typename EventType, typename Data> class BaseEvent {
public:
    using Callback = std::function<QCoro::Task<void>(const Data &)>;

    BaseEvent(EventType type, Data data) : type(type), data(std::move(data)) {}
    virtual ~BaseEvent() = default;

    EventType type;
    Data data;

    virtual Callback findCallback(EventType type) const = 0;

    QCoro::Task<void> consume() {
        const Callback callback = findCallback(type);
        if (!callback) co_return;
        auto run = callback(data);
        co_await run;
    }
};

template <typename EventType, typename Data> class BaseEventLoop {
public:
    using Event = BaseEvent<EventType, Data>;

    explicit BaseEventLoop(std::shared_ptr<UiClock> clock)
        : clock_(std::move(clock)), alive_(std::make_shared<bool>(true)) {
        timer_ = clock_->createTimer(false);
        timer_->onTimeout = [this] { runDetached(pass(), QStringLiteral("event loop pass: ")); };
    }
    virtual ~BaseEventLoop() { *alive_ = false; }
    BaseEventLoop(const BaseEventLoop &) = delete;
    BaseEventLoop &operator=(const BaseEventLoop &) = delete;

    // Arms the timer, unless it is armed or a pass runs (which arms it when
    // it ends): a second start never makes a second timer.
    QCoro::Task<void> onReady() {
        ready_ = true;
        if (!timer_->isActive() && !passRunning_) timer_->start(kTickMs);
        co_return;
    }
    // Disarms the timer; what is queued stays queued.
    QCoro::Task<void> close() {
        ready_ = false;
        timer_->stop();
        co_return;
    }
    void pushEvent(std::shared_ptr<Event> evt) { events_.push_back(std::move(evt)); }

    bool armed() const { return timer_->isActive(); }
    bool passRunning() const { return passRunning_; }
    size_t queued() const { return events_.size(); }

protected:
    virtual QCoro::Task<void> onPreConsume(Event &) { co_return; }
    virtual QCoro::Task<void> onEventsClear() { co_return; }

private:
    static constexpr int kTickMs = 100;

    QCoro::Task<void> pass() {
        if (events_.empty() || passRunning_) co_return;
        timer_->stop();
        passRunning_ = true;
        const std::shared_ptr<bool> alive = alive_;
        while (!events_.empty()) {
            std::shared_ptr<Event> evt = events_.front();
            events_.pop_front();
            try {
                auto pre = onPreConsume(*evt);
                co_await pre;
                if (!*alive) co_return;
                auto consumed = evt->consume();
                co_await consumed;
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("event loop: ") + QString::fromUtf8(e.what());
            }
            if (!*alive) co_return;
        }
        auto cleared = onEventsClear();
        co_await cleared;
        if (!*alive) co_return;
        passRunning_ = false;
        if (ready_) timer_->start(kTickMs);
    }

    std::shared_ptr<UiClock> clock_;
    std::shared_ptr<bool> alive_;
    std::unique_ptr<UiTimer> timer_;
    std::deque<std::shared_ptr<Event>> events_;
    bool passRunning_ = false;
    bool ready_ = false;
};

enum class FileDialogType { overwrite };

// One overwrite question ("override_file_confirm"), answered by the file
// model that queued it while that model lives.
class FileDialogEvent : public BaseEvent<FileDialogType, EventMap> {
public:
    FileDialogEvent(EventMap data, QPointer<FileModel> fileModel)
        : BaseEvent(FileDialogType::overwrite, std::move(data)), fileModel(std::move(fileModel)) {}

    QPointer<FileModel> fileModel;
    std::optional<bool> overrideConfirm; // decided before asking: true overwrite
    bool skip = false;                   // skip without asking

    Callback findCallback(FileDialogType type) const override;
};

class FileDialogEventLoop : public BaseEventLoop<FileDialogType, EventMap> {
public:
    explicit FileDialogEventLoop(std::shared_ptr<UiClock> clock = makeQtUiClock()) : BaseEventLoop(std::move(clock)) {}

    std::optional<int> currentBatchId;
    std::optional<bool> overrideConfirm;
    bool skip = false;

protected:
    QCoro::Task<void> onPreConsume(Event &evt) override;
    QCoro::Task<void> onEventsClear() override;
};

// The job id of an overwrite question: the text form of "id" as a decimal.
std::optional<int> conflictJobId(const EventMap &evt);

} // namespace velmora
