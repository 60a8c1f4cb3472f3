// The member service on loopback (the demo service's library, http or https
// with a CA made at test time), clients of it, and a controller whose
// keychain record and core bridge tests can read.
#pragma once

#include "orvo/orvo_api.h"
#include "orvo/orvo_controller.h"
#include "servers/member_service.h"
#include "servers/test_ca.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

#include <QSslCertificate>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

inline const QString kMemberEmail = QStringLiteral("ada@example.test");
inline const QString kMemberPhone = QStringLiteral("0911222333");
inline const QString kMemberPassword = QStringLiteral("Correct-Horse-7");

inline nlohmann::json memberData() {
    return servers::withLeaseEnds(nlohmann::json::parse(R"({
      "members": [{"email": "ada@example.test", "phone": "0911222333", "password": "Correct-Horse-7",
                   "name": "Ada", "computers": [11, 12]}],
      "computers": [
        {"computerId": 11, "number": "PC-11", "name": "A", "alias": "Studio", "leaseDays": 30, "state": "running",
         "message": "", "canConnect": true, "canRepair": true},
        {"computerId": 12, "number": "PC-12", "name": "B", "alias": "", "leaseDays": 3, "state": "running",
         "message": "soon", "canConnect": true, "canRepair": false},
        {"computerId": 13, "number": "PC-13", "name": "C", "leaseDays": 3}]
    })"));
}

inline QString q(const std::string &s) { return QString::fromStdString(s); }

// A JSON envelope of the service.
inline std::string envelope(int code, const nlohmann::json &data = nlohmann::json::object(),
                            const std::string &message = "ok") {
    return nlohmann::json{{"code", code}, {"message", message}, {"reason", nullptr}, {"data", data}}.dump();
}

// A success answer to /user/login that sets the given cookie.
inline servers::ScriptedReply loginWithCookie(const std::string &setCookie) {
    servers::ScriptedReply r;
    r.body = envelope(200);
    r.headers = {{"Set-Cookie", setCookie}};
    return r;
}

inline servers::ScriptedReply reply(int status, std::string body, int repeat = -1) {
    servers::ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.repeat = repeat;
    return r;
}

// The remembered record as the core keeps it, reachable by the test.
struct FakeKeychain {
    std::optional<QString> record;
    bool failWrites = false;
    bool failClears = false;
    bool failReads = false;
    int writes = 0;

    MacOrvoSessionStore store() {
        return MacOrvoSessionStore([this](const QString &command) -> QString {
            if (command == QLatin1String("read")) {
                if (failReads) return QStringLiteral("error:locked");
                return record ? QStringLiteral("ok:") + *record : QStringLiteral("absent");
            }
            if (command.startsWith(QLatin1String("write:"))) {
                if (failWrites) return QStringLiteral("error:no secure store");
                ++writes;
                record = command.mid(6);
                return QStringLiteral("ok");
            }
            if (command == QLatin1String("clear")) {
                if (failClears) return QStringLiteral("error:locked");
                record.reset();
                return QStringLiteral("ok");
            }
            return QStringLiteral("error:unknown");
        });
    }
    nlohmann::ordered_json json() const {
        return record ? nlohmann::ordered_json::parse(record->toStdString(), nullptr, false) : nlohmann::ordered_json();
    }
    // The record's keys in their order (none without a record).
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        const auto object = json();
        if (object.is_object())
            for (const auto &[k, v] : object.items()) out.push_back(k);
        return out;
    }
};

class OrvoTest : public ::testing::Test {
protected:
    // The member service, plain http on 127.0.0.1 unless tls is asked for.
    servers::MemberService &service(bool tls = false) {
        if (!service_) {
            servers::MemberServiceOptions options;
            options.data = serviceData;
            if (tls) {
                certificates_ = makeTestCertificates();
                options.tls = servers::TlsIdentity{certificates_->certificatePem, certificates_->privateKeyPem};
            }
            service_ = std::make_unique<servers::MemberService>(std::move(options));
            base_ = q(service_->start());
        }
        return *service_;
    }
    QString base() {
        service();
        return base_;
    }
    QList<QSslCertificate> testCa() const {
        return QSslCertificate::fromData(QByteArray::fromStdString(certificates_->caPem), QSsl::Pem);
    }

    std::unique_ptr<OrvoApi> makeApi(OrvoApiOptions options = {}, std::optional<QString> base = {}) {
        return std::make_unique<OrvoApi>(base ? *base : this->base(), failureLog, clock, std::move(options));
    }

    // controllerClock: the one the controller waits on (repair polls, QR).
    std::unique_ptr<OrvoController> makeController(OrvoApiOptions options = {},
                                                   std::shared_ptr<UiClock> controllerClock = makeQtUiClock()) {
        return std::make_unique<OrvoController>(
            makeApi(std::move(options)), keychain.store(),
            [this](const nlohmann::ordered_json &op) {
                bridgeOps.push_back(op);
                return op["op"] == "status" ? statusAnswer : QString();
            },
            std::move(controllerClock));
    }

    // What the service starts with (tests may add to it before the first use).
    nlohmann::json serviceData = memberData();
    std::shared_ptr<UiClock> clock = makeQtUiClock();
    std::shared_ptr<OrvoFailureLog> failureLog = std::make_shared<OrvoFailureLog>(clock);
    FakeKeychain keychain;
    std::vector<nlohmann::ordered_json> bridgeOps;
    QString statusAnswer = QStringLiteral("[]");

private:
    std::optional<TestCertificates> certificates_;
    std::unique_ptr<servers::MemberService> service_;
    QString base_;
};

// The OrvoError a task ended with (fails the test when it ended otherwise).
template <typename T> std::optional<OrvoError> orvoErrorOf(QCoro::Task<T> task, int timeoutMs = 5000) {
    auto out = await(std::move(task), timeoutMs);
    EXPECT_TRUE(out.finished);
    std::optional<OrvoError> found;
    EXPECT_TRUE(errorIs<OrvoError>(out.error, [&](const OrvoError &e) { found = e; }));
    return found;
}

} // namespace velmora::testing
