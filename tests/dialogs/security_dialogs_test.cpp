// The dialogs of this device's protected settings on the stand-in core,
// driven through their widgets: the new ID and its rules, both whitelists,
// the unlock PIN, two-factor set-up with a real authenticator code, the bot
// token and the trusted devices.
#include "support/core_window_fixture.h"
#include "support/operation_log.h"
#include "support/time_code.h"

#include "common/widgets/code_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/settings/security_dialogs.h"
#include "desktop/settings/trusted_devices.h"
#include "desktop/window_helpers.h"
#include "platform/app_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Gives each test a shown 900 by 640 window, four empty options, no trusted devices and no unlock
// PIN. A test opens a dialog, finds its widgets by object name, drives them with keys and clicks,
// and then compares what the core stores with the calls in the operation log.
class SecurityDialogs : public CoreWindowTest {
protected:
    void SetUp() override {
        CoreWindowTest::SetUp();
        for (const char *key : {"2fa", "bot", "whitelist", "id-whitelist"}) setGlobal(key, "");
        awaitDone(core().mainClearTrustedDevices());
        core().mainSetUnlockPin(QString());
        AppWindow &w = app->window();
        w.resize(900, 640);
        w.show();
        (void)QTest::qWaitForWindowExposed(&w);
        // Cleared last, so that a test's loggedCalls counts start after the resets above and the
        // window's first showing.
        velmora_sim_clear_operation_log();
    }
    // The options are emptied before the base class tears down, because setGlobal needs the core
    // to answer. The PIN and the trusted devices are left for the next SetUp to reset.
    void TearDown() override {
        for (const char *key : {"2fa", "bot", "whitelist", "id-whitelist"}) setGlobal(key, "");
        CoreWindowTest::TearDown();
    }
    void setGlobal(const char *key, const QString &value) { awaitDone(core().mainSetOption(key, value)); }
    // The "?" stands for an answer without a value, so a failed read cannot pass for an option
    // that is stored as an empty string.
    QString global(const char *key) { return await(core().mainGetOption(key)).value.value_or("?"); }
    OverlayDialogManager &dialogs() { return globalDialogManager(*app); }
    // One tag is enough, so this stays true until the last dialog is gone, a confirmation on top
    // of another dialog included.
    bool dialogOpen() { return !dialogs().tags().isEmpty(); }
    // Polls instead of looking once, because a dialog may build its widgets after the call that
    // opens it has returned. The result is null when the wait runs out, and with equal object
    // names it is the first match, so a closed dialog has to be gone before the next one is
    // searched.
    template <typename T> T *find(const char *name) {
        T *found = nullptr;
        runUntil([&] { return (found = app->window().findChild<T *>(QString::fromLatin1(name))) != nullptr; });
        return found;
    }
    // An empty result means either no label or a hidden one. isVisibleTo asks only about the chain
    // up to the field, so the answer does not depend on whether the window itself is shown.
    QString errorUnder(QWidget *field) {
        auto *error = field->findChild<QLabel *>("fieldError");
        return error && error->isVisibleTo(field) ? error->text() : QString();
    }
    // Sends one key event per character, so checks that run on a keystroke see each step as they
    // would from a user. It does not clear the field: the text goes in at the cursor, beside what
    // is already there.
    void type(QWidget *into, const QString &text) {
        into->setFocus();
        QTest::keyClicks(into, text);
    }
};

TEST_F(SecurityDialogs, ChangeIdNamesTheBrokenRulesAndSendsOnlyAGoodIdToTheCore) {
    // "abc12" has five characters and breaks the length rule alone, while the empty text breaks
    // three rules, which are joined with commas in a fixed order. "  abcdef  " is ten characters
    // as typed but six once trimmed, so it passes.
    const struct {
        QString typed;
        QString error; // empty: sent to the core
    } cases[] = {
        {"abc12", "Prompt:  6 to 16 characters"},
        {"1abcdef", "Prompt:  starts with a letter"},
        {"abc def1", "Prompt:  allowed characters"},
        {"", "Prompt:  starts with a letter, 6 to 16 characters, allowed characters"},
        {"  abcdef  ", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        velmora_sim_clear_operation_log();
        changeIdDialog(*app);
        auto *input = find<QLineEdit>("NewIdInput");
        ASSERT_TRUE(input);
        EXPECT_TRUE(runUntil([&] { return input->hasFocus(); }));
        type(input, c.typed);
        auto *counter = find<QLabel>("LengthCounter");
        // The counter follows the trimmed text: "  abcdef  " must show 6/16, not 10/16.
        EXPECT_EQ(counter->text(), QStringLiteral("%1/16").arg(c.typed.trimmed().size()));
        QTest::keyClick(input, Qt::Key_Return);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(errorUnder(find<QWidget>("NewIdField")), c.error);
            // The rules are applied in the dialog, so a refused ID causes no call to the core.
            EXPECT_TRUE(loggedCalls("main_change_id").empty());
            // Typing clears the message.
            QTest::keyClick(input, Qt::Key_X);
            // The edit itself removes the message, not a new check: "1abcdef" becomes "1abcdefx",
            // which still starts with a digit, and the message goes all the same.
            EXPECT_EQ(errorUnder(find<QWidget>("NewIdField")), QString());
            // The next row opens a dialog with the same object names, so this one must be gone
            // first or find could return its widgets.
            dialogs().dismissAll();
            EXPECT_TRUE(settleUntil([&] { return !dialogOpen(); }));
        } else {
            // The dialog closes only after the core has finished the change, hence the longer
            // limit than for a plain dismissal.
            EXPECT_TRUE(settleUntil([&] { return !dialogOpen(); }, 8000)) << "the change succeeded";
            EXPECT_EQ(await(core().mainGetMyId()).value, c.typed.trimmed());
        }
    }
}

TEST_F(SecurityDialogs, ChangeIdTakesSixteenCharactersPaintsItsChipsAndIgnoresOkWhilePolling) {
    changeIdDialog(*app);
    auto *input = find<QLineEdit>("NewIdInput");
    ASSERT_TRUE(input);
    // Eighteen characters are sent: seven in "ab-c_12", nine times x, then y and z. The field
    // stops at sixteen, so the last two are dropped.
    type(input, "ab-c_12xxxxxxxxxyz");
    EXPECT_EQ(input->text(), "ab-c_12xxxxxxxxx") << "a seventeenth character cannot be typed";
    for (QLabel *chip : app->window().findChildren<QLabel *>("RuleChip")) EXPECT_TRUE(chip->property("met").toBool());
    input->setText("ab-c_12");
    auto *ok = find<QPushButton>("ChangeIdOkButton");
    // The two clicks follow each other without a wait, so the second comes while the first change
    // is still under way. The log must then hold a single main_change_id.
    ok->click();
    ok->click();
    EXPECT_TRUE(settleUntil([&] { return !dialogOpen(); }, 8000));
    // Leaves time for a second call to reach the log before the calls are counted.
    runFor(150);
    EXPECT_EQ(loggedCalls("main_change_id").size(), 1u);
    EXPECT_EQ(await(core().mainGetMyId()).value, QStringLiteral("ab-c_12"));
    // After a restart the core can only answer from what it has stored, so this tells a saved ID
    // from one held in memory.
    velmora_sim_restart_core();
    EXPECT_EQ(await(core().mainGetMyId()).value, QStringLiteral("ab-c_12"));
}

TEST(Whitelists, ReadingOfTypedEntries) {
    const struct {
        bool ip;
        QString typed;
        // No value means the text was refused; an empty string means it was accepted and holds no
        // entries.
        std::optional<QString> stored;
        QString refused;
    } cases[] = {
        {true, "10.0.0.1, 192.168.1.0/24;fe80::1/64", "10.0.0.1,192.168.1.0/24,fe80::1/64", ""},
        {true, "::1\n10.1.2.3/32", "::1,10.1.2.3/32", ""},
        {true, "010.0.0.1", std::nullopt, "010.0.0.1"},
        {true, "10.0.0.1/0", std::nullopt, "10.0.0.1/0"},
        {true, "10.0.0.1 10.0.0.1/33", std::nullopt, "10.0.0.1/33"},
        {true, ",10.0.0.1", std::nullopt, ""},
        {true, "FE80::1 fe80::G", std::nullopt, "fe80::G"},
        {true, "   ", "", ""},
        {false, ",abc,,def,", "abc,def", ""},
        {false, "a* 12345;x_y", "a*,12345,x_y", ""},
        {false, QStringLiteral("ok bad\u0090id"), std::nullopt, QStringLiteral("bad\u0090id")},
        {false, QStringLiteral("ok b\u007Fd"), std::nullopt, QStringLiteral("b\u007Fd")},
        {false, QStringLiteral("\U0001F600x"), QStringLiteral("\U0001F600x"), ""},
        {false, " , ; ", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const WhitelistReading r = c.ip ? readIpWhitelist(c.typed, "") : readIdWhitelist(c.typed, "");
        EXPECT_EQ(r.stored, c.stored);
        if (!c.stored) {
            EXPECT_EQ(r.refused, c.refused);
        }
    }
    // The empty value of a custom client stands in for no entries.
    EXPECT_EQ(readIpWhitelist("", ",").stored, QStringLiteral(","));
    // Text that holds nothing but separators falls back to the given empty value, just as blank
    // text does.
    EXPECT_EQ(readIdWhitelist(",,", ",").stored, QStringLiteral(","));
}

TEST_F(SecurityDialogs, WhitelistDialogShowsStoredEntriesStoresOnOkAndClears) {
    setGlobal("whitelist", "10.0.0.1,::1");
    // setGlobal goes through mainSetOption, so the log is cleared here to keep the later check on
    // main_set_option about the dialog alone.
    velmora_sim_clear_operation_log();
    int updates = 0;
    changeWhiteList(*app, [&] { ++updates; });
    auto *field = find<QPlainTextEdit>("WhitelistField");
    ASSERT_TRUE(field);
    // Entries are stored with commas but shown one to a line.
    EXPECT_EQ(field->toPlainText(), "10.0.0.1\n::1");
    EXPECT_TRUE(runUntil([&] { return field->hasFocus(); }));
    field->clear();
    type(field, "010.0.0.1");
    // Return is a new line here, not OK.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->toPlainText(), "010.0.0.1\n");
    EXPECT_TRUE(loggedCalls("main_set_option").empty());
    find<QPushButton>("WhitelistOkButton")->click();
    auto *error = find<QLabel>("dialogError");
    EXPECT_EQ(error->text(), "Invalid IP 010.0.0.1");
    EXPECT_TRUE(dialogOpen());
    // One bad entry refuses the whole text: the stored list stays as it was and the dialog stays
    // open for a correction.
    EXPECT_EQ(global("whitelist"), "10.0.0.1,::1") << "nothing stored";
    field->setPlainText("10.0.0.1, 192.168.1.0/24;fe80::1/64");
    find<QPushButton>("WhitelistOkButton")->click();
    EXPECT_TRUE(settleUntil([&] { return !dialogOpen(); }));
    EXPECT_EQ(global("whitelist"), "10.0.0.1,192.168.1.0/24,fe80::1/64");
    EXPECT_EQ(updates, 1);

    changeIdWhiteList(*app, [&] { ++updates; });
    // Looked up again because the earlier pointer belongs to the closed dialog. Both whitelist
    // dialogs use the same object names.
    field = find<QPlainTextEdit>("WhitelistField");
    field->setPlainText(",abc,,def,");
    find<QPushButton>("WhitelistOkButton")->click();
    EXPECT_TRUE(settleUntil([&] { return !dialogOpen(); }));
    EXPECT_EQ(global("id-whitelist"), "abc,def");

    changeWhiteList(*app, [&] { ++updates; });
    find<QPushButton>("WhitelistClearButton")->click();
    EXPECT_TRUE(settleUntil([&] { return !dialogOpen(); }));
    EXPECT_EQ(global("whitelist"), "");
    // One update each for the stored addresses, the stored IDs and the clearing; the refused OK at
    // the start added none.
    EXPECT_EQ(updates, 3);
}

TEST_F(SecurityDialogs, UnlockPinIsSetOnlyWhenBothFieldsAgreeAndCheckedWithoutLimit) {
    changeUnlockPinDialog(*app, QString(), {});
    auto *pin = find<QWidget>("PinField");
    auto *confirmation = find<QWidget>("PinConfirmationField");
    ASSERT_TRUE(pin && confirmation);
    type(pin->findChild<QLineEdit *>(), "4242");
    type(confirmation->findChild<QLineEdit *>(), "4243");
    QTest::keyClick(confirmation->findChild<QLineEdit *>(), Qt::Key_Return);
    EXPECT_EQ(errorUnder(confirmation), "The confirmation is not identical.");
    EXPECT_TRUE(loggedCalls("main_set_unlock_pin").empty());
    QTest::keyClick(confirmation->findChild<QLineEdit *>(), Qt::Key_Backspace);
    // Both fields now hold 4242, but the dialog is dismissed without OK, and the next one is
    // opened with an empty PIN again.
    type(confirmation->findChild<QLineEdit *>(), "2");
    bool updated = false;
    dialogs().dismissAll();
    ASSERT_TRUE(settleUntil([&] { return !dialogOpen(); }));

    changeUnlockPinDialog(*app, QString(), [&] { updated = true; });
    pin = find<QWidget>("PinField");
    // The spaces around the PIN are trimmed before the comparison, so " 4242 " agrees with "4242"
    // and the core stores the four digits.
    type(pin->findChild<QLineEdit *>(), " 4242 ");
    confirmation = find<QWidget>("PinConfirmationField");
    type(confirmation->findChild<QLineEdit *>(), "4242");
    find<QPushButton>("PinOkButton")->click();
    EXPECT_TRUE(settleUntil([&] { return !dialogOpen(); }));
    EXPECT_TRUE(updated);
    EXPECT_EQ(core().mainGetUnlockPin(), "4242");

    // Opened with the current PIN, both fields hold it.
    changeUnlockPinDialog(*app, "4242", {});
    EXPECT_EQ(find<QWidget>("PinField")->findChild<QLineEdit *>()->text(), "4242");
    EXPECT_EQ(find<QWidget>("PinConfirmationField")->findChild<QLineEdit *>()->text(), "4242");
    dialogs().dismissAll();
    ASSERT_TRUE(settleUntil([&] { return !dialogOpen(); }));

    int unlocked = 0;
    checkUnlockPinDialog(*app, "4242", [&] { ++unlocked; });
    auto *check = find<QWidget>("CheckPinField");
    auto *input = check->findChild<QLineEdit *>();
    // Tries 9990 to 9993. Each gets the same message, and the right PIN is still accepted
    // afterwards, so wrong attempts do not lock the dialog.
    for (int attempt = 0; attempt < 4; ++attempt) {
        input->setText(QStringLiteral("999%1").arg(attempt));
        QTest::keyClick(input, Qt::Key_Return);
        EXPECT_EQ(errorUnder(check), "Wrong PIN");
    }
    input->setText("4242");
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(settleUntil([&] { return !dialogOpen(); }));
    EXPECT_EQ(unlocked, 1);
}

TEST_F(SecurityDialogs, TwoFactorSetUpVerifiesTheSixthDigitOnceAndSwitchingOffClearsTrustedDevices) {
    int updates = 0;
    // change2fa acts on the current state: without a valid set-up it opens the dialog, and with
    // one, as further down, it switches two-factor off without a dialog.
    awaitDone(change2fa(*app, [&] { ++updates; }));
    auto *secretLine = find<QLabel>("TwoFactorSecret");
    ASSERT_TRUE(secretLine);
    const QString secret = secretLine->text();
    EXPECT_EQ(secret.size(), 32);
    EXPECT_FALSE(find<QLabel>("TwoFactorQrCode")->pixmap().isNull());
    auto *field = app->window().findChild<Dialog2FaField *>();
    ASSERT_TRUE(field);
    QLineEdit *input = field->codeField()->field()->input();
    auto *ok = find<QPushButton>("TwoFactorOkButton");
    EXPECT_FALSE(ok->isEnabled());

    // A code that is none of the accepted ones fails at the sixth digit, without OK.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Codes change in steps of 30 seconds and the neighbouring steps may be accepted as well. The
    // entry at 60 seconds covers the clock passing into the next step while the test runs.
    const QStringList accepted = {timeCode(secret, now - 30), timeCode(secret, now), timeCode(secret, now + 30),
                                  timeCode(secret, now + 60)};
    // Counts up from 000000 past the accepted codes. There are at most four of them, so the search
    // ends at 000004 at the latest.
    int n = 0;
    while (accepted.contains(QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0')))) ++n;
    type(input, QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0')));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(runUntil([&] { return errorUnder(field).contains("Can't verify the code"); }));
    EXPECT_EQ(loggedCalls("main_verify2fa").size(), 1u);
    // Five digits are left, which also takes OK away again.
    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_EQ(errorUnder(field), QString()) << "a change clears the message";
    EXPECT_FALSE(ok->isEnabled());

    // The right code: the sixth digit verifies; OK pressed at once runs no second check.
    velmora_sim_clear_operation_log();
    input->clear();
    type(input, timeCode(secret));
    // The sixth digit has already started the check, so this click must not add a second
    // main_verify2fa to the log.
    ok->click();
    EXPECT_TRUE(settleUntil([&] { return !dialogOpen(); }));
    EXPECT_EQ(loggedCalls("main_verify2fa").size(), 1u);
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(core().mainHasValid2FaSync());

    // Devices are added while two-factor is on, so that switching it off has something to clear.
    for (const char *device : {R"({"hwid":[1,2],"time":1,"id":"111","name":"a","platform":"Linux"})",
                               R"({"hwid":[3],"time":2,"id":"222","name":"b","platform":"Mac OS"})"})
        ASSERT_TRUE(velmora_sim_add_trusted_device(device));
    awaitDone(change2fa(*app, [&] { ++updates; }));
    EXPECT_FALSE(dialogOpen()) << "switching off asks nothing here";
    EXPECT_EQ(updates, 2);
    EXPECT_FALSE(core().mainHasValid2FaSync());
    // A cleared list reads back as an empty string, not as an empty JSON array.
    EXPECT_EQ(await(core().mainGetTrustedDevices()).value, QString());
}

TEST_F(SecurityDialogs, BotTokenIsCheckedByTheCoreAndARefusalKeepsTheDialog) {
    int updates = 0;
    changeBot(*app, [&] { ++updates; });
    auto *field = find<QWidget>("BotTokenField");
    ASSERT_TRUE(field);
    QLineEdit *input = field->findChild<QLineEdit *>();
    EXPECT_TRUE(runUntil([&] { return input->hasFocus(); }));
    auto *ok = find<QPushButton>("BotOkButton");
    ok->click();
    runFor(50);
    EXPECT_TRUE(loggedCalls("main_verify_bot").empty()) << "an empty token is not sent";
    QTest::keyClick(input, Qt::Key_Return);
    // Unlike in the ID and PIN dialogs, Return does not submit here; the token goes to the core
    // through the OK button.
    EXPECT_TRUE(dialogOpen()) << "Return does nothing";
    type(input, "not-a-token");
    ok->click();
    EXPECT_TRUE(runUntil([&] { return errorUnder(field) == "Invalid bot token"; }));
    EXPECT_TRUE(ok->isVisible()) << "OK is back";
    input->setText(" 123456:ABC-def ");
    ok->click();
    EXPECT_TRUE(settleUntil([&] { return !dialogOpen(); }));
    // The two calls are "not-a-token" and the good token, whose surrounding spaces did no harm.
    // The empty field added none.
    EXPECT_EQ(loggedCalls("main_verify_bot").size(), 2u);
    EXPECT_TRUE(core().mainHasValidBotSync());
    EXPECT_EQ(updates, 1);
    // With a valid bot stored, changeBot removes it instead of asking for a token. It is not
    // awaited, so the update callback tells when the removal is finished.
    changeBot(*app, [&] { ++updates; });
    EXPECT_TRUE(runUntil([&] { return updates == 2; }));
    EXPECT_FALSE(dialogOpen());
    EXPECT_FALSE(core().mainHasValidBotSync());
}

TEST(TrustedDevices, DaysRemainingAndReadingTheCoresList) {
    // A fixed present keeps the results independent of the clock. Times are in milliseconds, so a
    // day is 24 * 3600 * 1000 = 86,400,000.
    const qint64 day = 86'400'000, now = 1'800'000'000'000;
    // The days left are 90 minus the age, rounded to the nearest whole number and never below
    // zero. 44.6 days leave 45.4, shown as 45; 89.4 leave 0.6, shown as 1; 89.6 leave 0.4, shown
    // as 0; and 100 days would give -10 but show 0.
    const struct {
        double daysAgo;
        const char *left;
    } cases[] = {{0, "90"}, {44.6, "45"}, {89.4, "1"}, {89.6, "0"}, {100, "0"}};
    for (const auto &c : cases) {
        TrustedDevice d;
        d.time = now - qint64(c.daysAgo * double(day));
        EXPECT_EQ(d.daysRemaining(now), c.left) << c.daysAgo;
    }
    const auto list = TrustedDevice::parseList(
        R"([{"hwid":[1,2],"time":5,"id":"111","name":"a","platform":"Linux"},
            {"time":9,"id":"222","name":"b","platform":"Linux"},
            {"hwid":[3],"time":7,"id":"333","name":"c","platform":"Linux"}])");
    // The first device is kept, the second lacks its hwid, and the third is not reached although
    // it is complete.
    ASSERT_EQ(list.size(), 1u) << "the element without hwid ends the reading";
    EXPECT_EQ(list[0].hwid, QByteArray("\x01\x02", 2));
    const auto sorted = TrustedDevice::parseList(
        R"([{"hwid":[1],"time":5,"id":"a","name":"","platform":""},{"hwid":[2],"time":9,"id":"b","name":"","platform":""}])");
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].id, "b") << "newest first";
    // 256 does not fit in a byte, so that device is refused. The other texts are empty, an object
    // instead of a list, no JSON at all, and a list whose element is not an object.
    for (const char *other :
         {"", "{}", "not json", R"([1])", R"([{"hwid":[256],"time":1,"id":"","name":"","platform":""}])"})
        EXPECT_TRUE(TrustedDevice::parseList(other).empty()) << other;
}

TEST_F(SecurityDialogs, TrustedDevicesDeleteSomeThroughRemoveAndAllThroughClear) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Device i is i days old and has the hwid [i, 10 + i] and the ID 100 * i. The newest comes
    // first, so row 0 is ID 100 with 90 - 1 = 89 days left.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(velmora_sim_add_trusted_device(nlohmann::json({{"hwid", {i, 10 + i}},
                                                                   {"time", now - i * 86'400'000LL},
                                                                   {"id", std::to_string(100 * i)},
                                                                   {"name", "user" + std::to_string(i)},
                                                                   {"platform", "Linux"}})
                                                       .dump()
                                                       .c_str()));
    awaitDone(manageTrustedDeviceDialog(*app));
    auto *table = find<TrustedDevicesTable>("TrustedDevicesTable");
    ASSERT_TRUE(table);
    QTableWidget *t = table->table();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->item(0, 2)->text(), "100");
    EXPECT_EQ(t->item(0, 4)->text(), "89");
    EXPECT_EQ(t->horizontalHeaderItem(4)->text(), "Days remaining");
    auto *remove = find<QPushButton>("DeleteTrustedDevicesButton");
    EXPECT_FALSE(remove->isEnabled());

    // One row: the remove operation with its hwid; the dialog shows the rest.
    t->item(1, 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_FALSE(table->selectAll()->isChecked());
    remove->click();
    auto *confirmText = find<QLabel>("ConfirmText");
    EXPECT_EQ(confirmText->text(), "Confirm Delete?");
    find<QPushButton>("ConfirmOkButton")->click();
    EXPECT_TRUE(runUntil([&] { return t->rowCount() == 2; }));
    ASSERT_EQ(loggedCalls("main_remove_trusted_devices").size(), 1u);
    EXPECT_EQ(loggedCalls("main_remove_trusted_devices")[0]["json"], "[[2,12]]");
    EXPECT_FALSE(remove->isEnabled()) << "the selection was emptied";
    // The core is asked as well, since the table alone would not show that the device is really
    // gone there.
    EXPECT_EQ(TrustedDevice::parseList(await(core().mainGetTrustedDevices()).value.value_or("")).size(), 2u);

    // Every row through the header box: the clear operation, not remove.
    velmora_sim_clear_operation_log();
    table->selectAll()->click();
    EXPECT_EQ(t->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(t->item(1, 0)->checkState(), Qt::Checked);
    remove->click();
    find<QPushButton>("ConfirmOkButton")->click();
    EXPECT_TRUE(runUntil([&] { return t->rowCount() == 0; }));
    EXPECT_EQ(loggedCalls("main_clear_trusted_devices").size(), 1u);
    EXPECT_TRUE(loggedCalls("main_remove_trusted_devices").empty());
    // With no rows left the header box must not stay checked, although the selection that was just
    // deleted covered the full table.
    EXPECT_FALSE(table->selectAll()->isChecked());
    EXPECT_TRUE(dialogOpen()) << "the device dialog stays open";
}

} // namespace
