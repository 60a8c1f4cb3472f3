// QR sign-in against the real demo service: the runner's checks of every
// answer, its timing on a hand-driven clock, the controller's restarts and
// recoveries, and the service's own QR paths.
#include "orvo_fixture.h"

#include <QUrlQuery>

#include <httplib.h>

using namespace velmora;
using namespace velmora::testing;
using nlohmann::ordered_json;

namespace {

// One text covers both a wrong phone page and a wrong expiry, so the message alone does not tell
// which of the two checks refused the answer.
const QString kBadTicket = QStringLiteral("QR 碼來源或有效期限不正確，請重新取碼");
const QString kExpired = QStringLiteral("QR 碼已過期，請重新取碼");

// A task left running; its outcome is read later.
template <typename T> std::shared_ptr<Outcome<void>> start(QCoro::Task<T> task) {
    // On the heap and shared with the coroutine, because the task goes on after this function has
    // returned.
    auto out = std::make_shared<Outcome<void>>();
    // The task and the outcome come in as parameters, not captures: a coroutine keeps its
    // parameters in its own frame, while captures would vanish with this lambda when start
    // returns.
    auto runner = [](QCoro::Task<T> t, std::shared_ptr<Outcome<void>> o) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            // Kept for messageOf to read; nobody awaits the runner, so a rethrown exception would
            // reach no test.
            o->error = std::current_exception();
        }
        // Set last, on both ways out, so a test that sees finished can already read the error.
        o->finished = true;
    };
    // A QCoro task starts at once and runs on after its handle is dropped, so nothing has to hold
    // this one. By the time start returns, the task has reached its first suspension.
    [[maybe_unused]] auto dropped = runner(std::move(task), out);
    return out;
}

// The message of a failed outcome: an OrvoQrError's or an OrvoError's.
QString messageOf(const std::shared_ptr<Outcome<void>> &out) {
    // Each errorIs call runs its lambda when the stored exception has that type. A task that ended
    // well, or with an exception of another type, yields the placeholder, which matches no
    // expected message.
    QString m;
    if (errorIs<OrvoQrError>(out->error, [&](const OrvoQrError &e) { m = e.message(); })) return m;
    if (errorIs<OrvoError>(out->error, [&](const OrvoError &e) { m = e.message(); })) return m;
    return QStringLiteral("<no error>");
}

// With exceptions turned off, a body that is not JSON gives a discarded value instead of throwing.
ordered_json bodyOf(const servers::RecordedRequest &r) { return ordered_json::parse(r.body, nullptr, false); }

class OrvoQrTest : public OrvoTest {
protected:
    // The service stamps expiresAt from the real time, while the runner judges it by the fake
    // clock. Both must start from the same moment, or a good ticket would look expired or too
    // long-lived.
    void SetUp() override { fake->setEpochStart(QDateTime::currentMSecsSinceEpoch()); }

    // The controller works on the fixture's keychain and on the fake clock, so its polls move only
    // when a test advances them. The lambda answers a status op with an empty list and any other
    // op with a null string.
    std::unique_ptr<OrvoController> qrController() {
        return std::make_unique<OrvoController>(
            makeApi(), keychain.store(), [](const ordered_json &op) { return op["op"] == "status" ? "[]" : QString(); },
            fake);
    }

    // The runner on its own, with the client's requests passing through a
    // hook that may change an answer of the real service.
    using Rewrite = std::function<void(const QString &path, ordered_json &answer)>;
    // The real service has already handled the request when the hook sees the answer. A rewrite
    // therefore changes what the runner believes, not what the service has recorded.
    OrvoInlineQr::Request through(Rewrite rewrite = {}) {
        // The path and the body are taken by value because the coroutine still uses the path after
        // the answer has come in, when the caller's own strings may be gone.
        return [this, rewrite](QString path, std::optional<ordered_json> body) -> QCoro::Task<ordered_json> {
            auto asked = api->request(path, std::move(body));
            ordered_json answer = co_await asked;
            if (rewrite) rewrite(path, answer);
            co_return answer;
        };
    }
    qint64 now() const { return fake->epochMs(); }
    // Moves the hand-driven clock on and lets the loopback answers in.
    void advance(int ms) {
        // Timers follow the fake clock, but the requests they set off travel over real sockets and
        // need real time to be answered.
        fake->advance(ms);
        runFor(30);
    }
    // Counts from the start of the test or from the last clearRequests.
    std::size_t statusRequests() { return service().requestsTo("/api/line/qr/native-status").size(); }

    std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>();
    std::unique_ptr<OrvoApi> api = makeApi();
};

TEST_F(OrvoQrTest, NonceAndChallengeFollowTheS256Rule) {
    const QString a = OrvoInlineQr::nonce(), b = OrvoInlineQr::nonce();
    // Unpadded base64url text of 32 bytes: 256 bits at 6 bits a character need 43 characters. The
    // character check below rules out the padding and the two signs of plain base64 that a URL
    // would have to escape.
    EXPECT_EQ(a.size(), 43);
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.contains('=') || a.contains('+') || a.contains('/'));
    // The worked example of the PKCE standard.
    EXPECT_EQ(OrvoInlineQr::challengeOf(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST_F(OrvoQrTest, AnswersThatFailTheChecksEndTheAttemptWithTheirText) {
    const QString host = base();
    // Two groups of checks run in order. State and device code come first, and a failure there
    // leaves no proof, so nothing can be cancelled. Phone page and expiry come after the proof is
    // formed, so a failure there must also cancel the attempt at the service.
    struct Case {
        const char *what;
        std::function<void(ordered_json &, qint64 now)> change;
        QString message;
        bool cancelled; // a proof existed, so the exit cancels it
    };
    const QString hex64 = QString(64, 'a');
    const auto phone = [&](const QString &url) {
        // The url is copied into the lambda, since the argument is a temporary that is gone long
        // before the case runs.
        return [url](ordered_json &a, qint64) { a["phoneUrl"] = url.toStdString(); };
    };
    const QString unverified = QStringLiteral("無法驗證這次掃碼請求，請重新取碼");
    const std::vector<Case> cases = {
        {"another state", [](ordered_json &a, qint64) { a["state"] = "other"; }, unverified, false},
        {"a short device code", [](ordered_json &a, qint64) { a["device_code"] = "abc"; }, unverified, false},
        {"a device code with a dot", [](ordered_json &a, qint64) { a["device_code"] = std::string(42, 'a') + "."; },
         unverified, false},
        {"a device code that is a number", [](ordered_json &a, qint64) { a["device_code"] = 12; }, unverified, false},
        {"a phone page of another host", phone(QStringLiteral("http://127.0.0.2:1/login/line-qr/phone.html#") + hex64),
         kBadTicket, true},
        {"a phone page with a query", phone(host + "/login/line-qr/phone.html?x=1#" + hex64), kBadTicket, true},
        {"a phone page with user information",
         phone(host.left(7) + "me@" + host.mid(7) + "/login/line-qr/phone.html#" + hex64), kBadTicket, true},
        {"another path", phone(host + "/login/phone.html#" + hex64), kBadTicket, true},
        {"an upper-case fragment", phone(host + "/login/line-qr/phone.html#" + QString(64, 'A')), kBadTicket, true},
        {"a short fragment", phone(host + "/login/line-qr/phone.html#" + QString(63, 'a')), kBadTicket, true},
        {"no phone page", [](ordered_json &a, qint64) { a.erase("phoneUrl"); }, kBadTicket, true},
        {"an expiry in the past", [](ordered_json &a, qint64 now) { a["expiresAt"] = now - 1; }, kBadTicket, true},
        {"an expiry beyond 900 s", [](ordered_json &a, qint64 now) { a["expiresAt"] = now + 900001; }, kBadTicket,
         true},
        {"an expiry as text", [](ordered_json &a, qint64 now) { a["expiresAt"] = std::to_string(now + 1000); },
         kBadTicket, true},
        {"an expiry with a fraction", [](ordered_json &a, qint64 now) { a["expiresAt"] = double(now) + 1000.5; },
         kBadTicket, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The service keeps its list of cancels across the cases, so each case compares with the
        // count it started from.
        const auto cancelsBefore = service().qrCancels().size();
        auto q = std::make_shared<OrvoInlineQr>(host, fake);
        // The hook refers to the case and the local variables of this round, so the round waits
        // for the attempt to finish before it moves on.
        auto out = start(q->run(through([&](const QString &path, ordered_json &a) {
                                    if (path.endsWith("native-create")) c.change(a, now());
                                }),
                                {}, std::nullopt));
        ASSERT_TRUE(runUntil([&] { return out->finished; }));
        EXPECT_EQ(messageOf(out), c.message);
        EXPECT_FALSE(q->ticket());
        // The cancel is sent without holding up the attempt, so it may arrive after finished is
        // set. Where none is expected this wait ends at once, and the 30 ms after it are what
        // would bring a stray or second cancel to light.
        ASSERT_TRUE(runUntil([&] { return service().qrCancels().size() == cancelsBefore + (c.cancelled ? 1 : 0); }));
        runFor(30);
        EXPECT_EQ(service().qrCancels().size(), cancelsBefore + (c.cancelled ? 1 : 0));
    }
}

TEST_F(OrvoQrTest, AnExpiryOf900SecondsIsShownAndAStatusOfAnotherStateEndsIt) {
    auto q = std::make_shared<OrvoInlineQr>(base(), fake);
    int changes = 0;
    auto out = start(q->run(
        through([&](const QString &path, ordered_json &a) {
            // Exactly the limit, one millisecond under the refused 900001 of the table above. The
            // fake clock stands still between hook and check, so the runner sees the full 900000.
            if (path.endsWith("native-create")) a["expiresAt"] = now() + 900000;
            if (path.endsWith("native-status")) a["state"] = "someone-else";
        }),
        [&] { ++changes; }, std::nullopt));
    ASSERT_TRUE(runUntil([&] { return q->ticket().has_value(); }));
    // The callback has run once, for the ticket appearing.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(q->ticket()->phoneUrl.host(), QStringLiteral("127.0.0.1"));
    // The first poll is due 3 s after the ticket. Its answer carries a foreign state, which ends
    // the attempt; the proof is still held then, so a cancel follows.
    advance(3000);
    ASSERT_TRUE(runUntil([&] { return out->finished; }));
    EXPECT_EQ(messageOf(out), QStringLiteral("掃碼回應不符，請重新取碼"));
    ASSERT_TRUE(runUntil([&] { return service().qrCancels().size() == 1; }));
}

TEST_F(OrvoQrTest, WithTwoSecondsLeftTheRunnerWaitsTwoSecondsThenExpires) {
    auto q = std::make_shared<OrvoInlineQr>(base(), fake);
    auto out = start(q->run(through([&](const QString &path, ordered_json &a) {
                                // Shorter than the 3 s between polls, so the wait has to be cut to
                                // the time left.
                                if (path.endsWith("native-create")) a["expiresAt"] = now() + 2000;
                            }),
                            {}, std::nullopt));
    ASSERT_TRUE(runUntil([&] { return q->ticket().has_value(); }));
    // One millisecond before the expiry the attempt must still be alive; the next step lands
    // exactly on it.
    advance(1999);
    EXPECT_FALSE(out->finished);
    advance(1);
    ASSERT_TRUE(runUntil([&] { return out->finished; }));
    EXPECT_EQ(messageOf(out), kExpired);
    EXPECT_EQ(statusRequests(), 0u) << "the expiry came before the first poll was due";
    ASSERT_TRUE(runUntil([&] { return service().qrCancels().size() == 1; }));
}

TEST_F(OrvoQrTest, AnApprovalRedeemedAfterTheExpiryCountsAsExpired) {
    auto q = std::make_shared<OrvoInlineQr>(base(), fake);
    auto out = start(q->run(through([&](const QString &path, ordered_json &a) {
                                // The poll at 3 s finds the approval and redeems with 1 s to
                                // spare. The hook then moves the clock to 5 s, past the expiry at
                                // 4 s, before the runner sees the answer. It moves the bare clock
                                // because the helper would also run pending events in the middle
                                // of this answer.
                                if (path.endsWith("native-create")) a["expiresAt"] = now() + 4000;
                                // The redeem's answer arrives late.
                                if (path.endsWith("native-redeem")) fake->advance(2000);
                            }),
                            {}, std::nullopt));
    ASSERT_TRUE(runUntil([&] { return q->ticket().has_value(); }));
    // Approved before the first poll, so a single step of 3 s leads straight to the redeem.
    service().approveQr();
    advance(3000);
    ASSERT_TRUE(runUntil([&] { return out->finished; }));
    EXPECT_EQ(messageOf(out), kExpired);
    EXPECT_EQ(service().qrAttempts().back().status, "consumed") << "the service had accepted";
}

TEST_F(OrvoQrTest, ThePhonesAnswerEndsTheAttemptWithoutACancel) {
    // The phone action is applied on the service's side, and the runner learns of it from its next
    // poll.
    struct Case {
        std::function<void(servers::MemberService &)> phone;
        QString message;
    };
    const std::vector<Case> cases = {
        {[](servers::MemberService &s) { s.cancelQr(); }, QStringLiteral("手機已取消登入")},
        {[](servers::MemberService &s) { s.expireQr(); }, kExpired},
        {[](servers::MemberService &s) { s.consumeQr(); }, QStringLiteral("QR 碼已使用，若要登入請重新開始")},
    };
    for (const auto &c : cases) {
        auto q = std::make_shared<OrvoInlineQr>(base(), fake);
        auto out = start(q->run(through(), {}, std::nullopt));
        ASSERT_TRUE(runUntil([&] { return q->ticket().has_value(); }));
        // The number of timers while the runner waits for a poll. Seeing it again later shows that
        // the runner is back in that wait. Moving the clock earlier would pass before the next
        // timer was set, and the second poll would never come due.
        const int armed = fake->activeTimers();
        advance(3000); // one poll while pending
        ASSERT_TRUE(runUntil([&] { return statusRequests() >= 1; }));
        // Its answer sets the next poll going; only then may time move on.
        ASSERT_TRUE(runUntil([&] { return fake->activeTimers() == armed; }));
        EXPECT_FALSE(out->finished);
        c.phone(service());
        advance(3000);
        ASSERT_TRUE(runUntil([&] { return out->finished; }));
        EXPECT_EQ(messageOf(out), c.message);
        // An attempt the service already reports as over has its proof dropped, which leaves the
        // exit nothing to cancel.
        EXPECT_FALSE(q->proof());
        runFor(50);
        EXPECT_TRUE(service().qrCancels().empty());
        // Sets the status count back to zero; otherwise the next case would take this one's polls
        // for its own first.
        service().clearRequests();
    }
}

TEST_F(OrvoQrTest, ApprovedOnThePhoneSignsTheMemberIn) {
    auto controller = qrController();
    auto out = start(controller->loginWithInlineQr(true));
    // The controller creates the runner first and the ticket comes with the service's answer, so
    // both have to be checked.
    ASSERT_TRUE(runUntil([&] { return controller->inlineQr() && controller->inlineQr()->ticket(); }));
    EXPECT_TRUE(controller->loading());
    advance(3000);
    ASSERT_TRUE(runUntil([&] { return statusRequests() == 1; }));
    // Gives the pending answer time to arrive and set the next poll going before the clock moves
    // again.
    runFor(30);
    EXPECT_FALSE(controller->signedIn());
    service().approveQr();
    advance(3000);
    // The second poll reads the approval, the redeem returns the cookie, and the member is loaded,
    // all without further clock time.
    ASSERT_TRUE(runUntil([&] { return out->finished; }));
    EXPECT_FALSE(out->error);
    EXPECT_TRUE(controller->signedIn());
    EXPECT_EQ(controller->account(), QStringLiteral("Ada"));
    EXPECT_FALSE(controller->api().cookie().isEmpty());
    EXPECT_FALSE(controller->inlineQr());
    EXPECT_TRUE(keychain.record.has_value()) << "remembered as asked";
    // The client proved each step with its verifier.
    const auto redeem = service().requestsTo("/api/line/qr/native-redeem");
    ASSERT_EQ(redeem.size(), 1u);
    EXPECT_EQ(bodyOf(redeem[0])["client_id"], "brisel-macos");
    // The verifier itself goes out only after the create, which carried just its challenge; its
    // length is that of a nonce.
    EXPECT_EQ(bodyOf(redeem[0])["code_verifier"].get<std::string>().size(), 43u);
}

TEST_F(OrvoQrTest, RestartingWhileACodeShowsCarriesTheOldProofAndSendsNoCancel) {
    auto controller = qrController();
    auto first = start(controller->loginWithInlineQr(false));
    ASSERT_TRUE(runUntil([&] { return controller->inlineQr() && controller->inlineQr()->ticket(); }));
    // Copied now, because the second login replaces the runner that holds them.
    const OrvoQrProof old = *controller->inlineQr()->proof();
    const QUrl oldUrl = controller->inlineQr()->ticket()->phoneUrl;

    auto second = start(controller->loginWithInlineQr(false));
    // Until the new answer is in, the controller may still show the old runner, so a ticket alone
    // proves nothing; only a different phone page shows the change.
    ASSERT_TRUE(runUntil([&] {
        return controller->inlineQr() && controller->inlineQr()->ticket() &&
               controller->inlineQr()->ticket()->phoneUrl != oldUrl;
    }));
    ASSERT_TRUE(runUntil([&] { return first->finished; }));
    EXPECT_FALSE(first->error) << "the old attempt ends by its cancel exit";
    const auto creates = service().requestsTo("/api/line/qr/native-create");
    ASSERT_EQ(creates.size(), 2u);
    // A first attempt has no predecessor to retire. The second names the old proof in its create,
    // so the service retires the old code in the same step that makes the new one.
    EXPECT_FALSE(bodyOf(creates[0]).contains("previous"));
    EXPECT_EQ(bodyOf(creates[1])["previous"], old.toBody());
    runFor(100);
    EXPECT_TRUE(service().qrCancels().empty()) << "the handed-off attempt cancels nothing itself";
    const auto attempts = service().qrAttempts();
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_TRUE(attempts[0].retired);
    EXPECT_FALSE(controller->inlineQr()->recovering()) << "the service confirmed the new attempt";
    controller->cancelLineLogin();
    EXPECT_EQ(controller->notice(), QStringLiteral("已取消 LINE 掃碼登入。"));
    ASSERT_TRUE(runUntil([&] { return second->finished; }));
    ASSERT_TRUE(runUntil([&] { return service().qrCancels().size() == 1; }));
    // The cancel goes to the attempt now showing, not to the one handed over earlier.
    EXPECT_EQ(service().qrCancels()[0], attempts[1].deviceCode);
}

TEST_F(OrvoQrTest, ARefusedPreviousDropsTheProofWhileAnUnclearFailureKeepsIt) {
    struct Case {
        int status;
        QString message;
        bool keepsProof;
    };
    // With 409 or 410 the service says for certain that the old code is finished, so its proof is
    // useless. A 404 leaves open whether the exchange took place, so the proof stays for a retry
    // or a later cancel.
    const std::vector<Case> cases = {
        {409, QStringLiteral("上一個 QR 碼已換過、已使用或失效。若要登入，請按「重新開始」。"), false},
        {410, QStringLiteral("上一個 QR 碼已換過、已使用或失效。若要登入，請按「重新開始」。"), false},
        {404, QStringLiteral("無法確認是否已換碼。請勿再掃舊碼；可按「重試換碼」或返回帳密登入。"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        auto controller = qrController();
        auto first = start(controller->loginWithInlineQr(false));
        ASSERT_TRUE(runUntil([&] { return controller->inlineQr() && controller->inlineQr()->ticket(); }));
        const OrvoQrProof old = *controller->inlineQr()->proof();
        // Scripted only after the first ticket is there, and for one answer, so it meets the
        // second create, the one that carries the previous proof.
        service().script("POST", "/api/line/qr/native-create", reply(c.status, envelope(c.status), 1));
        auto second = start(controller->loginWithInlineQr(false));
        // The first login ends as well, since its attempt was handed over before the exchange
        // failed.
        ASSERT_TRUE(runUntil([&] { return second->finished && first->finished; }));
        EXPECT_EQ(controller->error(), c.message);
        EXPECT_TRUE(controller->errorFromQr());
        EXPECT_FALSE(controller->loading());
        EXPECT_EQ(controller->pendingQrProof().has_value(), c.keepsProof);
        if (c.keepsProof) {
            EXPECT_EQ(*controller->pendingQrProof(), old);
            // Giving up cancels the unconfirmed proof at the service.
            controller->cancelLineLogin();
            EXPECT_TRUE(controller->error().isEmpty());
            EXPECT_FALSE(controller->pendingQrProof());
            // The cancel travels after cancelLineLogin has returned, hence the wait. The old code
            // is searched for, not counted, because the service's list runs on through the cases.
            ASSERT_TRUE(runUntil([&] {
                const auto cancels = service().qrCancels();
                return std::find(cancels.begin(), cancels.end(), old.deviceCode.toStdString()) != cancels.end();
            }));
        }
        service().clearScripts();
    }
}

TEST_F(OrvoQrTest, AServiceWithoutTheQrPathsPointsToThePassword) {
    auto controller = qrController();
    // The same status as in the case above, but on a first attempt. No earlier code is in doubt,
    // so the text points to the password and no proof is left pending.
    service().script("POST", "/api/line/qr/native-create", reply(404, "<html>not here</html>", 1));
    auto out = start(controller->loginWithInlineQr(false));
    ASSERT_TRUE(runUntil([&] { return out->finished; }));
    EXPECT_EQ(controller->error(), QStringLiteral("此 ORVO 站尚未接受這次 Mac 掃碼登入，請改用帳密登入"));
    EXPECT_FALSE(controller->pendingQrProof());
    // Going back to the password form forgets the QR error.
    controller->cancelLineLogin();
    EXPECT_TRUE(controller->error().isEmpty());
}

// ---------------------------------------------------------------- service

class QrServiceTest : public OrvoTest {
protected:
    // Talks to the service directly, past the app's client and its checks, so wrong proofs and raw
    // headers can be tried.
    httplib::Result post(const std::string &path, const ordered_json &body) {
        httplib::Client client(base().toStdString());
        return client.Post(path, body.dump(), "application/json");
    }
    ordered_json dataOf(const httplib::Result &r) { return ordered_json::parse(r->body)["data"]; }
    // A fresh attempt: its proof and the create answer.
    std::pair<OrvoQrProof, ordered_json> create(std::optional<OrvoQrProof> previous = {}) {
        // The verifier stays here and only its S256 challenge is sent. Later steps have to show
        // the verifier, which the service compares with that challenge.
        const QString state = OrvoInlineQr::nonce(), verifier = OrvoInlineQr::nonce();
        ordered_json body = {{"client_id", "brisel-macos"},
                             {"state", state.toStdString()},
                             {"code_challenge", OrvoInlineQr::challengeOf(verifier).toStdString()},
                             {"code_challenge_method", "S256"}};
        if (previous) body["previous"] = previous->toBody();
        auto r = post("/api/line/qr/native-create", body);
        EXPECT_EQ(r->status, 200) << r->body;
        const ordered_json data = dataOf(r);
        return {OrvoQrProof{state, QString::fromStdString(data.value("device_code", "")), verifier}, data};
    }
};

TEST_F(QrServiceTest, EveryStepChecksTheProof) {
    const auto [proof, created] = create();
    EXPECT_TRUE(isOrvoPhoneUrl(base(), QString::fromStdString(created["phoneUrl"])));
    // Taken after the create has returned, so an expiry of at most 900 s from creation also lies
    // within 900 s of this moment.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GT(created["expiresAt"].get<qint64>(), now);
    EXPECT_LE(created["expiresAt"].get<qint64>(), now + 900000);
    // The same attempt serves all the refused calls, and proof is copied afresh for the second one
    // so that each call has exactly one wrong part. The pending status read afterwards shows that
    // none of them changed it, not even the cancel.
    for (const char *step : {"status", "redeem", "cancel"}) {
        SCOPED_TRACE(step);
        OrvoQrProof wrong = proof;
        wrong.codeVerifier = OrvoInlineQr::nonce();
        EXPECT_EQ(post(std::string("/api/line/qr/native-") + step, orvoQrRequestBody(wrong))->status, 400);
        wrong = proof;
        wrong.state = QStringLiteral("other");
        EXPECT_EQ(post(std::string("/api/line/qr/native-") + step, orvoQrRequestBody(wrong))->status, 400);
    }
    auto status = post("/api/line/qr/native-status", orvoQrRequestBody(proof));
    EXPECT_EQ(dataOf(status)["status"], "pending");
    // Not approved yet: a redeem sets no cookie.
    auto early = post("/api/line/qr/native-redeem", orvoQrRequestBody(proof));
    EXPECT_FALSE(early->has_header("Set-Cookie"));
    service().approveQr();
    auto redeemed = post("/api/line/qr/native-redeem", orvoQrRequestBody(proof));
    EXPECT_EQ(dataOf(redeemed)["status"], "authenticated");
    EXPECT_TRUE(redeemed->has_header("Set-Cookie"));
    EXPECT_EQ(dataOf(post("/api/line/qr/native-status", orvoQrRequestBody(proof)))["status"], "consumed");
    // The two cancels refused in the loop left no record; one with the right proof is recorded
    // even though the attempt is already consumed.
    EXPECT_TRUE(service().qrCancels().empty());
    post("/api/line/qr/native-cancel", orvoQrRequestBody(proof));
    EXPECT_EQ(service().qrCancels().size(), 1u) << "every cancel is recorded";
}

TEST_F(QrServiceTest, APreviousIsRetiredWhenKnownAndRefusedOtherwise) {
    const auto [first, created] = create();
    // Naming the first proof in the second create retires it, and from then on its status reads
    // cancelled, the same word its phone would see after a cancel.
    const auto [second, again] = create(first);
    EXPECT_TRUE(service().qrAttempts()[0].retired);
    EXPECT_EQ(dataOf(post("/api/line/qr/native-status", orvoQrRequestBody(first)))["status"], "cancelled");
    for (int refusal : {409, 410}) {
        service().setQrPreviousRefusal(refusal);
        OrvoQrProof unknown = second;
        // The device code is a real one, but the verifier does not fit it, so the service treats
        // the previous attempt as unknown and answers with the status set above.
        unknown.codeVerifier = OrvoInlineQr::nonce();
        const QString state = OrvoInlineQr::nonce();
        // Built by hand because create() expects a 200. The challenge can be a mere "x", as the
        // previous is refused and no later step has to match it.
        ordered_json body = {{"client_id", "brisel-macos"},
                             {"state", state.toStdString()},
                             {"code_challenge", "x"},
                             {"code_challenge_method", "S256"},
                             {"previous", unknown.toBody()}};
        EXPECT_EQ(post("/api/line/qr/native-create", body)->status, refusal);
    }
}

TEST_F(QrServiceTest, AutoApprovalAfterSomeSeconds) {
    servers::MemberServiceOptions options;
    options.data = memberData();
    // Zero seconds makes the approval due at once, so the first status already reads approved
    // though nobody calls approveQr. A service of its own is needed because the option is given
    // when it is constructed.
    options.qrAutoApproveSeconds = 0;
    servers::MemberService quick(std::move(options));
    httplib::Client client(quick.start());
    const QString state = OrvoInlineQr::nonce(), verifier = OrvoInlineQr::nonce();
    auto created = client.Post("/api/line/qr/native-create",
                               ordered_json{{"client_id", "brisel-macos"},
                                            {"state", state.toStdString()},
                                            {"code_challenge", OrvoInlineQr::challengeOf(verifier).toStdString()},
                                            {"code_challenge_method", "S256"}}
                                   .dump(),
                               "application/json");
    const std::string code = ordered_json::parse(created->body)["data"]["device_code"];
    auto status =
        client.Post("/api/line/qr/native-status",
                    orvoQrRequestBody({state, QString::fromStdString(code), verifier}).dump(), "application/json");
    EXPECT_EQ(ordered_json::parse(status->body)["data"]["status"], "approved");
}

} // namespace
