// A remote session driven through the app's binding against the stand-in's
// simulated peers: collects the stream's events and consumes its frames the
// way the session model does (size, pixels, release).
#pragma once

#include "generated_bridge/velmora_impl.h"
#include "shell/composed_app_instance.h"
#include "support/operation_log.h"
#include "support/test_support.h"
#include "velmora_core.h"
#include "velmora_sim.h"

#include <QObject>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

inline nlohmann::json sessionLog() { return nlohmann::json::parse(simText(velmora_sim_session_log())); }

// A simulated peer with small displays and no password unless given.
inline nlohmann::json simPeer(const std::string &id, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json p{{"id", id},
                     {"password", ""},
                     {"platform", "Windows"},
                     {"version", "1.4.6"},
                     {"hostname", "simhost"},
                     {"username", "sim"},
                     {"displays", {{{"x", 0}, {"y", 0}, {"width", 96}, {"height", 64}}}}};
    p.update(extra);
    return p;
}

inline void addSimPeer(const nlohmann::json &peer) { ASSERT_TRUE(velmora_sim_set_peer(peer.dump().c_str())); }

class SimSession {
public:
    SimSession(VelmoraImpl &impl, std::string peerId)
        : impl_(impl), peerId_(std::move(peerId)), sid_(QUuid::createUuid()) {}

    const QUuid &sid() const { return sid_; }
    std::string sidText() const { return sid_.toString(QUuid::WithoutBraces).toStdString(); }
    QString peer() const { return QString::fromStdString(peerId_); }

    // viewCamera: a camera session instead of a remote desktop.
    QString add(const QString &password = {}, bool viewCamera = false) {
        return impl_.sessionAddSync(sid_, peer(), false, viewCamera, false, false, false, QString(), false, password,
                                    false, std::nullopt);
    }

    // Opens the stream. Frames are released releaseDelayMs after they arrive.
    void start(int releaseDelayMs = 0) {
        releaseDelayMs_ = releaseDelayMs;
        started_ = true;
        auto stream = impl_.sessionStart(sid_, peer());
        sub_ = stream.listen(
            &context_, [this](EventToUI item) { onItem(std::move(item)); },
            [this](std::exception_ptr) { error_ = true; }, [this] { done_ = true; });
    }

    // Events received so far with this name.
    std::vector<nlohmann::json> events(const std::string &name) const {
        std::vector<nlohmann::json> out;
        for (const auto &e : events_)
            if (e.value("name", "") == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &e : events_) out.push_back(e.value("name", ""));
        return out;
    }
    bool hasMsgBox(const std::string &type) const {
        for (const auto &e : events("msgbox"))
            if (e.value("type", "") == type) return true;
        return false;
    }
    size_t count(const std::string &name) const { return events(name).size(); }
    bool waitFor(const std::string &name, size_t n = 1, int timeoutMs = 3000) {
        return runUntil([&] { return count(name) >= n; }, timeoutMs);
    }
    bool waitForMsgBox(const std::string &type, int timeoutMs = 3000) {
        return runUntil([&] { return hasMsgBox(type); }, timeoutMs);
    }
    bool waitForFrames(size_t display, int n, int timeoutMs = 3000) {
        return runUntil([&] { return released_[display] >= n; }, timeoutMs);
    }

    std::map<size_t, int> announced_, released_;
    std::map<size_t, int> textureItems_; // pixel-buffer texture items by display
    std::map<size_t, size_t> lastSize_;
    std::map<size_t, std::vector<uint8_t>> lastPixels_;
    bool overlapped_ = false; // an announcement came while the display's frame was out
    bool missingPixels_ = false;
    bool closeEvent_ = false;
    bool itemAfterClose_ = false;
    bool done_ = false, error_ = false, started_ = false;
    std::vector<EventToUI::Cursor> cursors_;

private:
    void onItem(EventToUI item) {
        if (closeEvent_) itemAfterClose_ = true;
        if (auto *ev = std::get_if<EventToUI::Event>(&item.value)) {
            if (ev->field0 == QLatin1String("close")) {
                closeEvent_ = true;
                return;
            }
            events_.push_back(nlohmann::json::parse(ev->field0.toStdString()));
        } else if (auto *rgba = std::get_if<EventToUI::Rgba>(&item.value)) {
            size_t d = size_t(rgba->field0);
            if (outstanding_[d]) overlapped_ = true;
            outstanding_[d] = true;
            ++announced_[d];
            size_t size = impl_.sessionGetRgbaSize(sid_, d);
            const uint8_t *px = session_get_rgba(sidText().c_str(), d);
            if (!px || size == 0) missingPixels_ = true;
            else {
                checkChanges(d, px, size, rgba->changed);
                lastSize_[d] = size;
                lastPixels_[d].assign(px, px + size);
            }
            auto release = [this, d] {
                outstanding_[d] = false;
                ++released_[d];
                impl_.sessionNextRgba(sid_, d);
            };
            if (releaseDelayMs_ > 0) QTimer::singleShot(releaseDelayMs_, &context_, release);
            else release();
        } else if (auto *cursor = std::get_if<EventToUI::Cursor>(&item.value)) {
            cursors_.push_back(*cursor);
        } else if (auto *texture = std::get_if<EventToUI::Texture>(&item.value)) {
            if (!texture->field1) ++textureItems_[size_t(texture->field0)];
        }
    }

    // Against the display's previous frame: a frame that names what changed
    // must differ from it only there.
    void checkChanges(size_t d, const uint8_t *px, size_t size,
                      const std::optional<std::vector<FrameRectItem>> &rects) {
        if (!rects) {
            ++wholeFrames_[d];
            return;
        }
        ++namedFrames_[d];
        if (frameWidth_ <= 0) return;
        const auto &prev = lastPixels_[d];
        const int width = frameWidth_;
        if (prev.size() != size) {
            ++changesUnnamed_;
            return;
        }
        for (size_t i = 0; i < size; i += 4) {
            if (std::memcmp(&prev[i], px + i, 4) == 0) continue;
            const int x = int(i / 4) % width, y = int(i / 4) / width;
            const bool named = std::any_of(rects->begin(), rects->end(), [&](const FrameRectItem &r) {
                return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            });
            if (!named) ++changesUnnamed_;
        }
    }

public:
    // The width of the frames, for checkChanges; frames of several widths are
    // not checked.
    int frameWidth_ = 0;
    std::map<size_t, int> wholeFrames_, namedFrames_; // frames without and with changed rectangles
    int changesUnnamed_ = 0;                          // changed pixels outside the named rectangles

private:
    VelmoraImpl &impl_;
    std::string peerId_;
    QUuid sid_;
    QObject context_;
    StreamSubscription sub_;
    int releaseDelayMs_ = 0;
    std::vector<nlohmann::json> events_;
    std::map<size_t, bool> outstanding_;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        impl_ = std::make_unique<VelmoraImpl>(instance_);
        velmora_sim_clear_session_log();
    }
    void TearDown() override {
        for (auto &s : sessions_) await(impl_->sessionClose(s->sid()));
        // A closed session ends its stream when its peer has stopped writing anything.
        runUntil([&] {
            return std::all_of(sessions_.begin(), sessions_.end(), [](auto &s) { return !s->started_ || s->done_; });
        });
        sessions_.clear();
        impl_.reset();
    }
    // A session that the fixture closes at the end.
    SimSession &session(const std::string &peerId) {
        sessions_.push_back(std::make_unique<SimSession>(*impl_, peerId));
        return *sessions_.back();
    }
    // Adds, starts and waits until the peer reported itself.
    SimSession &connected(const std::string &peerId, int releaseDelayMs = 0) {
        auto &s = session(peerId);
        EXPECT_EQ(s.add(), QString());
        s.start(releaseDelayMs);
        EXPECT_TRUE(s.waitFor("peer_info"));
        return s;
    }

    ComposedAppInstance instance_;
    std::unique_ptr<VelmoraImpl> impl_;
    std::vector<std::unique_ptr<SimSession>> sessions_;
};

} // namespace velmora::testing
