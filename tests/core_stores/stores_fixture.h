// Windows bound to the stand-in core, their global streams, and the core's test hooks.
#pragma once

#include "generated_bridge/velmora_impl.h"
#include "shell/composed_app_instance.h"
#include "support/operation_log.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// Each call parses the log as it stands at that moment, and text that is not JSON throws.
inline nlohmann::json coreDiagnostics() { return nlohmann::json::parse(simText(velmora_sim_core_log())); }

inline QString stateHome() { return QString::fromLocal8Bit(qgetenv("VELMORA_HOME")); }
inline QString statePath(const QString &name) { return stateHome() + "/" + name; }

// A file that cannot be opened reads as empty, so a caller cannot tell a missing file from an
// empty one.
inline QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves just this function, so after a failed open the calling test still carries on.
inline void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// One window: its instance, its binding and, once opened, its global stream.
struct Window {
    explicit Window() : impl(instance) {}
    ComposedAppInstance instance;
    VelmoraImpl impl;
    std::vector<nlohmann::json> events;
    StreamSubscription stream;

    void openGlobalStream(const QString &appType) {
        // The callback fills events through this, so the window must not move while the stream is
        // open. The stream is declared last and is therefore destroyed before events.
        stream = impl.startGlobalEventStream(appType).listen(
            &instance, [this](QString item) { events.push_back(nlohmann::json::parse(item.toStdString())); });
    }
    std::vector<nlohmann::json> eventsNamed(const std::string &name) const {
        std::vector<nlohmann::json> out;
        for (const auto &e : events)
            if (e.value("name", "") == name) out.push_back(e);
        return out;
    }
};

class CoreStoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        velmora_sim_clear_operation_log();
        velmora_sim_clear_core_log();
    }
    // Puts the empty configuration back, so that what one test sets does not reach the next.
    void TearDown() override { velmora_sim_set_core_config("{}"); }
};

} // namespace velmora::testing
