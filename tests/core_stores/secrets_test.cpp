// Secrets: kept in the keychain scope (memory here, no Secret Service in
// tests), answered to the app, and never written to a state file or a log.
#include "stores_fixture.h"

#include "servers/loopback_http_server.h"
#include "support/time_code.h"

#include <QRegularExpression>

using namespace velmora;
using namespace velmora::testing;

namespace {

using Secrets = CoreStoresTest;

// Joins the text of the files lying directly in the state folder, hidden ones included, so that
// one search covers them all. The line break after each file keeps a match from forming across the
// border of two files.
std::string everyStateFile() {
    std::string all;
    for (const auto &name : QDir(stateHome()).entryList(QDir::Files | QDir::Hidden))
        all += readFile(statePath(name)).toStdString() + "\n";
    return all;
}

// The operation is the end of the key: "read", "clear" or "write:" followed by the record. A
// record comes back behind "ok:", which keeps it apart from the plain answer "absent".
TEST_F(Secrets, MemberSignInRecordLivesInTheKeychainScope) {
    Window w;
    EXPECT_EQ(simText(velmora_sim_keychain_backend()), "memory");
    const QString store = QStringLiteral("brisel-mac-orvo-store:production:");
    EXPECT_EQ(w.impl.mainGetCommonSync(store + "read"), QStringLiteral("absent"));
    EXPECT_EQ(w.impl.mainGetCommonSync(store + R"(write:{"token":"MEMBER-TOKEN-7f3a"})"), QStringLiteral("ok"));
    Window other;
    EXPECT_EQ(other.impl.mainGetCommonSync(store + "read"), QStringLiteral(R"(ok:{"token":"MEMBER-TOKEN-7f3a"})"));
    // Searches for the bare token and not for the whole record, so it would also be found if a
    // file held the record in escaped form.
    EXPECT_EQ(everyStateFile().find("MEMBER-TOKEN-7f3a"), std::string::npos);
    EXPECT_EQ(w.impl.mainGetCommonSync(store + "clear"), QStringLiteral("ok"));
    EXPECT_EQ(other.impl.mainGetCommonSync(store + "read"), QStringLiteral("absent"));

    // Without a Secret Service the entries live as long as the process only.
    w.impl.mainGetCommonSync(store + R"(write:{"token":"MEMBER-TOKEN-7f3a"})");
    velmora_sim_restart_core();
    EXPECT_EQ(w.impl.mainGetCommonSync(store + "read"), QStringLiteral("absent"));
}

// Wanting the Secret Service opens the keychain's service module; with no
// service on the bus the secrets fall back to memory, and nothing is lost.
TEST_F(Secrets, WantedSecretServiceOpensItsModuleAndFallsBackToMemory) {
    // Kept so that the end of the test can put it back. An unset variable reads as empty here,
    // which is why the empty case is unset again below instead of being set to "".
    const QByteArray keptBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("VELMORA_KEYCHAIN");
    // Points to a socket path in the test's own state folder where nothing listens, so a bus
    // running on the machine cannot be reached by accident.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QDir(stateHome()).filePath(QStringLiteral("no-bus")).toUtf8());
    velmora_sim_restart_core();
    Window w;
    EXPECT_EQ(simText(velmora_sim_keychain_backend()), "memory");
    // An empty answer means that the PIN was taken; unlike the member record below, it may be held
    // by memory alone.
    EXPECT_EQ(w.impl.mainSetUnlockPin("4242"), QString());
    EXPECT_EQ(w.impl.mainGetUnlockPin(), QStringLiteral("4242"));
    // A remembered member sign-in that memory alone would keep is refused,
    // so the member is told rather than signed out at the next start.
    const QString store = QStringLiteral("brisel-mac-orvo-store:production:");
    EXPECT_TRUE(w.impl.mainGetCommonSync(store + R"(write:{"token":"T"})").startsWith("error:"));
    EXPECT_EQ(w.impl.mainGetCommonSync(store + "read"), QStringLiteral("absent"));
    // The backend reads "memory" whether or not the module could be opened. Only the missing log
    // line tells a module that opened and found no service from one that failed to open.
    EXPECT_EQ(simText(velmora_sim_core_log()).find("cannot use the core module"), std::string::npos);
    // Both variables belong to the whole process, so they must be back before the restart below;
    // otherwise the core would start again with this test's settings.
    qputenv("VELMORA_KEYCHAIN", "memory");
    if (keptBus.isEmpty()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else qputenv("DBUS_SESSION_BUS_ADDRESS", keptBus);
    velmora_sim_restart_core();
}

// Sends each secret through its own operation, reads several back, and then searches the operation
// log, the diagnostics and the state files for all of them.
TEST_F(Secrets, NoSecretReachesTheLogsOrTheStateFiles) {
    LoopbackHttpServer server;
    server.routes().Post("/api/login", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("{}", "application/json");
    });
    server.start();
    Window w;
    // Each text is distinctive, so a hit in a log or file can only come from the call that used
    // it, and the trace in the loop names it.
    const std::vector<std::string> secrets = {"Perm-Pa55word", "S0cks-Pa55", "ORVO-T0KEN", "BEARER-T0KEN",
                                              "RDP-Pa55",      "PIN-4242",   "LOGIN-Pa55", "AB-CACHE-T0KEN",
                                              "QUERY-T0KEN",   "GRANT-Pa55", "BOT-T0KEN"};
    EXPECT_TRUE(awaitValue(w.impl.mainSetPermanentPasswordWithResult("Perm-Pa55word")));
    w.impl.mainGetCommonSync(R"(brisel-mac-orvo-store:production:write:{"t":"ORVO-T0KEN"})");
    awaitDone(w.impl.mainSetLocalOption("access_token", "BEARER-T0KEN"));
    awaitDone(w.impl.mainSetPeerOption("123456789", "rdp_password", "RDP-Pa55"));
    EXPECT_EQ(w.impl.mainSetUnlockPin("PIN-4242"), QString());
    awaitDone(w.impl.mainSaveAb(R"({"access_token":"AB-CACHE-T0KEN","ab_entries":[]})"));
    const QString loginUrl = QString::fromStdString((server.baseUrl() + "/api/login?token=QUERY-T0KEN"));
    // One request carries three secrets in three places: the query of the address, the body and
    // the authorization header.
    awaitDone(w.impl.mainHttpRequest(loginUrl, "post", QStringLiteral(R"({"password":"LOGIN-Pa55"})"),
                                     R"({"Authorization":"Bearer BEARER-T0KEN"})"));
    std::optional<QString> status;
    // A single space is the status of a request still running. Having no status at all ends the
    // wait as well, and the check after it then fails.
    ASSERT_TRUE(runUntil([&] {
        status = awaitValue(w.impl.mainGetHttpStatus(loginUrl));
        return !(status && *status == " ");
    }));
    ASSERT_TRUE(status.has_value()) << "the request reached the loopback server";
    // Set after the request: with a proxy set, the core's requests go through it.
    awaitDone(w.impl.mainSetSocks("127.0.0.1:1080", "proxy-user", "S0cks-Pa55"));
    const QString grant = w.impl.mainGetCommonSync(
        R"(brisel-orvo:{"op":"grant","generation":1,"computer":7,"id":"123456789","password":"GRANT-Pa55"})");
    EXPECT_TRUE(grant.startsWith("orvo-launch:"));
    EXPECT_EQ(awaitValue(w.impl.mainVerifyBot("424242:BOT-T0KEN")), QString());

    // The app reads its secrets back where it needs them.
    EXPECT_EQ(awaitValue(w.impl.mainGetSocks()), (QStringList{"127.0.0.1:1080", "proxy-user", "S0cks-Pa55"}));
    EXPECT_TRUE(awaitValue(w.impl.mainGetProxyStatus()));
    EXPECT_EQ(w.impl.mainGetUnlockPin(), QStringLiteral("PIN-4242"));
    EXPECT_EQ(w.impl.mainGetPeerOptionSync("123456789", "rdp_password"), QStringLiteral("RDP-Pa55"));

    // The log still names the operations.
    const std::string log = operationLog().dump();
    // These three checks give the later ones their meaning: an empty log would hold no secret
    // either. The path of the address has to be there while its query token must not be.
    EXPECT_NE(log.find("main_set_socks"), std::string::npos);
    EXPECT_NE(log.find("main_http_request"), std::string::npos);
    EXPECT_NE(log.find("/api/login"), std::string::npos);
    const std::string diagnostics = coreDiagnostics().dump();
    // The account token is a local option the app reads for every request
    // (and the address-book cache carries it): those stay in the 0600 option
    // files; every other secret is in none of the files.
    const std::string files = everyStateFile();
    for (const auto &s : secrets) {
        SCOPED_TRACE(s);
        EXPECT_EQ(log.find(s), std::string::npos);
        EXPECT_EQ(diagnostics.find(s), std::string::npos);
        if (s != "BEARER-T0KEN" && s != "AB-CACHE-T0KEN") {
            EXPECT_EQ(files.find(s), std::string::npos);
        }
    }
    // Empty values remove the proxy: the list comes back empty instead of holding three empty
    // texts, and the proxy status turns false.
    awaitDone(w.impl.mainSetSocks("", "", ""));
    EXPECT_EQ(awaitValue(w.impl.mainGetSocks()), QStringList());
    EXPECT_FALSE(awaitValue(w.impl.mainGetProxyStatus()));
    EXPECT_TRUE(awaitValue(w.impl.mainSetPermanentPasswordWithResult("")));
    w.impl.mainSetUnlockPin("");
}

// The temporary password has six characters and changes on request only, not by being read. A peer
// that was never stored is reported as having no password.
TEST_F(Secrets, RememberedPasswordsAndTemporaryPassword) {
    Window w;
    const QString first = awaitValue(w.impl.mainGetTemporaryPassword());
    EXPECT_EQ(first.size(), 6);
    EXPECT_EQ(awaitValue(w.impl.mainGetTemporaryPassword()), first) << "stable until updated";
    awaitDone(w.impl.mainUpdateTemporaryPassword());
    EXPECT_NE(awaitValue(w.impl.mainGetTemporaryPassword()), first);
    EXPECT_FALSE(awaitValue(w.impl.mainPeerHasPassword("424242424")));
}

} // namespace

namespace {

TEST(TimeCode, TheTestsAuthenticatorGivesTheKnownCodes) {
    // The published SHA-1 vectors of time-based codes, cut to six digits.
    const QByteArray key("12345678901234567890");
    // Codes belong to steps of 30 seconds, so second 59 lies in step 1 (59 / 30 = 1).
    EXPECT_EQ(timeCodeOfKey(key, 59), QStringLiteral("287082"));
    // The code is compared as text because it begins with a zero, which a number would lose.
    EXPECT_EQ(timeCodeOfKey(key, 1111111109), QStringLiteral("081804"));
    EXPECT_EQ(timeCodeOfKey(key, 2000000000), QStringLiteral("279037"));
}

// Goes through the whole life of a set-up: none started, started, refused codes, one accepted
// code, used up, and switched off. The order matters, since an accepted code ends the set-up and
// the refusals must therefore come first.
TEST_F(Secrets, TwoFactorSetUpTakesOnlyTheCurrentCodeOfItsSecret) {
    Window w;
    EXPECT_FALSE(w.impl.mainHasValid2FaSync());
    EXPECT_FALSE(awaitValue(w.impl.mainVerify2Fa("123456"))) << "no set-up was started";
    const QString setUp = awaitValue(w.impl.mainGenerate2Fa());
    EXPECT_TRUE(setUp.startsWith("otpauth://totp/"));
    // Takes what stands between "secret=" and the next "&" or the end. Without a match the
    // captured text is empty, and the check below stops the test before codes are made from
    // nothing.
    const QString secret = QRegularExpression("secret=([^&]+)").match(setUp).captured(1);
    ASSERT_FALSE(secret.isEmpty());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString right = timeCode(secret, now);
    // Two steps away is too far; a code that merely has six digits is wrong.
    const QStringList accepted = {timeCode(secret, now - 30), right, timeCode(secret, now + 30)};
    // Counts up from 000000 to the first six-digit text that is not an accepted code. With three
    // accepted codes this ends at 3 at the latest.
    int n = 0;
    while (accepted.contains(QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0')))) ++n;
    const QString wrong = QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
    // Too short, with a letter, too long, wrong, and three steps off on either side. If the clock
    // enters the next step during the loop, the code from now + 90 is still two steps away and
    // stays refused.
    for (const QString &bad : {QStringLiteral("12345"), QStringLiteral("12a456"), right + QStringLiteral("0"), wrong,
                               timeCode(secret, now - 90), timeCode(secret, now + 90)}) {
        // Codes of distant steps can by chance equal an accepted one; such a code would rightly be
        // taken, so it is left out.
        if (accepted.contains(bad)) continue;
        EXPECT_FALSE(awaitValue(w.impl.mainVerify2Fa(bad))) << bad.toStdString();
    }
    EXPECT_FALSE(w.impl.mainHasValid2FaSync());
    // The step before still counts: the phone's clock may lag.
    EXPECT_TRUE(awaitValue(w.impl.mainVerify2Fa(timeCode(secret, QDateTime::currentSecsSinceEpoch() - 30))));
    EXPECT_TRUE(w.impl.mainHasValid2FaSync());
    // The code itself is current and right; it is refused because no set-up is open any more.
    EXPECT_FALSE(awaitValue(w.impl.mainVerify2Fa(timeCode(secret)))) << "the set-up was used up";
    EXPECT_EQ(readFile(statePath("options.json")).indexOf(secret.toUtf8()), -1) << "the secret is no option";
    // Although the secret is not in the option file, clearing the option "2fa" is what switches
    // the second factor off.
    awaitDone(w.impl.mainSetOption("2fa", ""));
    EXPECT_FALSE(w.impl.mainHasValid2FaSync());
}

TEST_F(Secrets, BotTokenMustBeTheBotsNumberAColonAndItsKey) {
    Window w;
    // The loop expects no valid bot after each refusal, so one left from before has to be removed
    // first.
    awaitDone(w.impl.mainSetOption("bot", ""));
    // Nothing at all, no number, no colon, no key after the colon, no number before it, and a
    // letter within the number.
    for (const char *bad : {"", "abc", "12345", "12345:", ":key", "12a45:key"}) {
        EXPECT_EQ(awaitValue(w.impl.mainVerifyBot(bad)), QStringLiteral("invalid_bot_token")) << bad;
        EXPECT_FALSE(w.impl.mainHasValidBotSync()) << bad;
    }
    EXPECT_EQ(awaitValue(w.impl.mainVerifyBot("12345:AAE-key_x")), QString());
    EXPECT_TRUE(w.impl.mainHasValidBotSync());
    awaitDone(w.impl.mainSetOption("bot", ""));
}

// mainChangeId does not give the outcome itself; it is fetched through mainGetAsyncStatus. The
// first question gives a space for running, the second the result: empty for success, otherwise
// the reason.
TEST_F(Secrets, IdChangeReportsRunningThenItsOutcome) {
    Window w;
    const QString before = awaitValue(w.impl.mainGetMyId());
    awaitDone(w.impl.mainChangeId("9bad"));
    EXPECT_EQ(awaitValue(w.impl.mainGetAsyncStatus()), QStringLiteral(" "));
    // Trimming rules out the space for running as well as the empty text for success, so only a
    // real reason passes.
    EXPECT_FALSE(awaitValue(w.impl.mainGetAsyncStatus()).trimmed().isEmpty()) << "a refused id gives a reason";
    EXPECT_EQ(awaitValue(w.impl.mainGetMyId()), before);
    awaitDone(w.impl.mainChangeId("velmora_sim-1"));
    EXPECT_EQ(awaitValue(w.impl.mainGetAsyncStatus()), QStringLiteral(" "));
    EXPECT_EQ(awaitValue(w.impl.mainGetAsyncStatus()), QString());
    velmora_sim_restart_core();
    EXPECT_EQ(awaitValue(w.impl.mainGetMyId()), QStringLiteral("velmora_sim-1"));
}

TEST_F(Secrets, MemberBridgeGrantsLaunchTokens) {
    Window w;
    const QString grant = w.impl.mainGetCommonSync(
        R"(brisel-orvo:{"op":"grant","generation":1,"computer":7,"id":"123456789","password":"pw"})");
    EXPECT_TRUE(grant.startsWith("orvo-launch:"));
    const QString other = w.impl.mainGetCommonSync(
        R"(brisel-orvo:{"op":"grant","generation":1,"computer":7,"id":"123456789","password":"pw"})");
    // Both requests are the same to the letter, so the token cannot be derived from the request
    // alone.
    EXPECT_NE(grant, other) << "each grant is new";
    EXPECT_EQ(w.impl.mainGetCommonSync(R"(brisel-orvo:{"op":"session","session":"s2"})"), QString());
    EXPECT_TRUE(
        nlohmann::json::parse(w.impl.mainGetCommonSync(R"(brisel-orvo:{"op":"status","generation":1})").toStdString())
            .is_array());
    // A request that cannot be parsed is still answered with JSON, an object with "error", so the
    // caller can parse each answer of this kind the same way.
    EXPECT_TRUE(
        nlohmann::json::parse(w.impl.mainGetCommonSync("brisel-orvo:not json").toStdString()).contains("error"));
    // The discard key takes the whole token as it was granted, with its prefix.
    w.impl.mainGetCommonSync("brisel-orvo-discard:" + grant);
}

} // namespace
