// A file-transfer session to a simulated peer through the app's binding: a
// local folder and the peer's sandbox in the program's temporary folder, the
// session's events collected as the session model would receive them.
#pragma once

#include "generated_bridge/velmora_impl.h"
#include "shell/composed_app_instance.h"
#include "support/fake_clock.h"
#include "support/operation_log.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace velmora::testing {

namespace fs = std::filesystem;

inline std::string readBytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const fs::path &p, const std::string &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string randomBytes(size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto &c : out) c = char(gen());
    return out;
}

// Every item below a folder keyed by its relative path: files with their size
// and a digest of their bytes, folders as "name/", links as "name@" with
// their target.
inline std::map<std::string, std::string> treeOf(const fs::path &root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) out[rel + "@"] = fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel + "/"] = "";
        else {
            const std::string bytes = readBytes(it->path());
            out[rel] = std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
        }
    }
    return out;
}

// The message of a failure a task ended with.
inline std::string errorText(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &x) {
        return x.what();
    }
    return {};
}

// The program's own temporary folder.
inline fs::path testHome() { return fs::path(qEnvironmentVariable("VELMORA_HOME").toStdString()); }

class FileTransferSession {
public:
    FileTransferSession(VelmoraImpl &impl, std::string peerId) : impl_(impl), peerId_(std::move(peerId)) {}
    ~FileTransferSession() { close(); }

    const QUuid &sid() const { return sid_; }
    QString peer() const { return QString::fromStdString(peerId_); }

    // Adds and starts the session; waits for the peer's information.
    bool connect() {
        if (!impl_
                 .sessionAddSync(sid_, peer(), true, false, false, false, false, QString(), false, QString(), false,
                                 std::nullopt)
                 .isEmpty())
            return false;
        auto stream = impl_.sessionStart(sid_, peer());
        sub_ = stream.listen(
            &context_,
            [this](EventToUI item) {
                if (auto *ev = std::get_if<EventToUI::Event>(&item.value)) {
                    if (ev->field0 == QLatin1String("close")) return;
                    auto e = nlohmann::json::parse(ev->field0.toStdString());
                    events_.push_back(e);
                    for (auto &l : listeners_) l(e);
                }
            },
            [](std::exception_ptr) {}, [this] { ended_ = true; });
        return waitFor("peer_info") && waitFor("connection_route");
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        await(impl_.sessionClose(sid_));
        runUntil([&] { return ended_; }, 3000);
    }

    void listen(std::function<void(const nlohmann::json &)> fn) { listeners_.push_back(std::move(fn)); }

    std::vector<nlohmann::json> events(const std::string &name) const {
        std::vector<nlohmann::json> out;
        for (const auto &e : events_)
            if (e.value("name", "") == name) out.push_back(e);
        return out;
    }
    // The first event of the name for which pred holds, waited for.
    std::optional<nlohmann::json> waitEvent(const std::string &name, std::function<bool(const nlohmann::json &)> pred,
                                            int timeoutMs = 5000) {
        std::optional<nlohmann::json> found;
        runUntil(
            [&] {
                for (const auto &e : events_)
                    if (e.value("name", "") == name && pred(e)) {
                        found = e;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        if (!found) {
            std::cerr << "no " << name << " event came; the session had:\n";
            for (const auto &e : events_) std::cerr << "  " << e.dump() << "\n";
        }
        return found;
    }
    bool waitFor(const std::string &name, int timeoutMs = 5000) {
        return waitEvent(
                   name, [](const nlohmann::json &) { return true; }, timeoutMs)
            .has_value();
    }
    // The job's end: its job_done or job_error.
    std::optional<nlohmann::json> waitJobEnd(int id, int timeoutMs = 10000) {
        std::optional<nlohmann::json> found;
        runUntil(
            [&] {
                for (const auto &e : events_) {
                    const std::string n = e.value("name", "");
                    if ((n == "job_done" || n == "job_error") && e.value("id", "") == std::to_string(id)) {
                        found = e;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    void clearEvents() { events_.clear(); }

private:
    VelmoraImpl &impl_;
    std::string peerId_;
    QUuid sid_ = QUuid::createUuid();
    QObject context_;
    StreamSubscription sub_;
    std::vector<nlohmann::json> events_;
    std::vector<std::function<void(const nlohmann::json &)>> listeners_;
    bool ended_ = false, closed_ = false;
};

// A peer whose disk is a folder of this test, next to a local folder and an
// outside folder holding a sentinel that nothing may change.
class FileTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        impl_ = std::make_unique<VelmoraImpl>(instance_);
        base_ = testHome() / ("ft-" + QUuid::createUuid().toString(QUuid::Id128).toStdString());
        sandbox_ = base_ / "sandbox";
        local_ = base_ / "local";
        outside_ = base_ / "outside";
        fs::create_directories(local_);
        writeBytes(outside_ / "sentinel.txt", "keep me");
    }
    void TearDown() override {
        sessions_.clear();
        impl_.reset();
    }

    // Adds the peer (Windows style unless platform says otherwise).
    std::string addPeer(const std::string &platform = "Windows", nlohmann::json extra = nlohmann::json::object()) {
        const std::string id =
            "ft" + std::to_string(++peerCounter_) + QUuid::createUuid().toString(QUuid::Id128).left(6).toStdString();
        nlohmann::json p{{"id", id},
                         {"password", ""},
                         {"platform", platform},
                         {"version", "1.4.6"},
                         {"username", "sim"},
                         {"sandbox", (sandbox_ / id).string()},
                         {"displays", {{{"x", 0}, {"y", 0}, {"width", 64}, {"height", 48}}}}};
        p.update(extra);
        EXPECT_TRUE(velmora_sim_set_peer(p.dump().c_str()));
        return id;
    }
    FileTransferSession &connect(const std::string &peerId) {
        sessions_.push_back(std::make_unique<FileTransferSession>(*impl_, peerId));
        EXPECT_TRUE(sessions_.back()->connect());
        return *sessions_.back();
    }
    // The peer's home folder on this machine.
    fs::path home(const std::string &peerId, bool windows = true) const {
        return windows ? sandbox_ / peerId / "Users" / "sim" : sandbox_ / peerId / "home" / "sim";
    }
    int nextId() { return ++jobIds_; }

    ComposedAppInstance instance_;
    std::unique_ptr<VelmoraImpl> impl_;
    fs::path base_, sandbox_, local_, outside_;
    std::vector<std::unique_ptr<FileTransferSession>> sessions_;
    int peerCounter_ = 0;
    int jobIds_ = 1000;
};

// A session the core does not know, on a hand-driven clock: the requests of
// its fetcher and job list go out, and only the test answers them.
class LonelySessionTest : public FileTransferTest {
protected:
    std::function<QUuid()> sessionIdFn() const {
        return [sid = sid_] { return sid; };
    }
    QUuid sid_ = QUuid::createUuid();
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

} // namespace velmora::testing
