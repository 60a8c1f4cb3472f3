// The host's self-updater: the offer rules, the configuration it refuses to
// work without, the unpacking of crafted archives, and the whole road from
// the signed feed on loopback over HTTPS to `current` pointing at the new
// revision and the new launcher started.
#include "host_fixture.h"
#include "managed_install.h"
#include "release_archive.h"
#include "servers/test_ca.h"
#include "servers/update_feed_service.h"
#include "update_engine.h"
#include "update_policy.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <nlohmann/json.hpp>

#include <zlib.h>

#include <functional>
#include <string>
#include <unistd.h>

namespace velmora::host::testing {
namespace {

using nlohmann::ordered_json;
using velmora::servers::UpdateFeedOptions;
using velmora::servers::UpdateFeedService;

// The platform, origin and digest are parts of the download address that the policy checks, so
// goodItem() and the cases build their addresses from these same values.
const QString kPlatform = QStringLiteral("linux-x86_64");
const QString kOrigin = QStringLiteral("https://updates.example.com");
const QString kDigest = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
// The refusal texts are compared in full, so a change of wording in the updater has to be made
// here as well.
const QString kOfferRefused = QStringLiteral("更新清單的簽章、版本、平台或下載位置不符合此 Mac Tarrow。");
const QString kUnconfigured = QStringLiteral("尚未設定正式 Mac 更新來源。請稍後再試。");
const QString kBusy = QStringLiteral("請先結束遠端連線與傳檔，再檢查更新。");

// --- Offers -------------------------------------------------------------------

TarrowUpdateItem goodItem() {
    // An offer that satisfies every rule. The version and build appear twice, in the fields and in
    // the file name (1.4.7 and r12), so a case that changes one place alone tests the match
    // between them.
    TarrowUpdateItem item;
    item.shortVersion = QStringLiteral("1.4.7");
    item.version = QStringLiteral("12");
    item.signingValidationStatus = 1;
    item.channel = QStringLiteral("stable");
    item.installationType = QStringLiteral("application");
    item.contentLength = 1000;
    item.fileUrl = QUrl(kOrigin + "/client-updates/files/BriselTarrow-1.4.7-r12-" + kDigest + "-" + kPlatform + ".zip");
    return item;
}

TEST(UpdateOfferPolicy, AnOfferPassesOnlyWhenEveryRuleHolds) {
    struct Case {
        const char *name;
        // Alters the good offer, the running build's number, or both; the rest stays valid, so a
        // refusal can be put down to the change.
        std::function<void(TarrowUpdateItem &, QString &current)> change;
        bool passes;
    };
    const auto url = [](const QString &name) { return QUrl(kOrigin + "/client-updates/files/" + name); };
    const auto named = [](const char *shortV, const char *build, const QString &digest, const QString &platform) {
        return QStringLiteral("BriselTarrow-%1-r%2-%3-%4.zip").arg(shortV, build, digest, platform);
    };
    // The running build is "7" and the offered one "12" unless a case says otherwise. The offer
    // must be strictly newer: 11 passes, 12 does not. 18446744073709551616 is 2^64, one more than
    // 64 unsigned bits hold, and 268435456 bytes is 256 MiB, the largest length accepted.
    const std::vector<Case> cases = {
        {"as offered", [](auto &, auto &) {}, true},
        {"unverified signature", [](auto &i, auto &) { i.signingValidationStatus = 0; }, false},
        {"default channel", [](auto &i, auto &) { i.channel.reset(); }, false},
        {"beta channel", [](auto &i, auto &) { i.channel = QStringLiteral("beta"); }, false},
        {"not an application", [](auto &i, auto &) { i.installationType = QStringLiteral("package"); }, false},
        {"delta", [](auto &i, auto &) { i.isDelta = true; }, false},
        {"short 1.2", [](auto &i, auto &) { i.shortVersion = QStringLiteral("1.2"); }, false},
        {"short 1.2.3.4", [](auto &i, auto &) { i.shortVersion = QStringLiteral("1.2.3.4"); }, false},
        {"short 1.2.3-beta", [](auto &i, auto &) { i.shortVersion = QStringLiteral("1.2.3-beta"); }, false},
        {"short v1.2.3", [](auto &i, auto &) { i.shortVersion = QStringLiteral("v1.2.3"); }, false},
        {"short 0.0.0",
         [&](auto &i, auto &) {
             // Both the field and the file name change, otherwise the mismatch would refuse the
             // offer and say nothing about the version 0.0.0 itself.
             i.shortVersion = QStringLiteral("0.0.0");
             i.fileUrl = url(named("0.0.0", "12", kDigest, kPlatform));
         },
         true},
        {"version 0012", [](auto &i, auto &) { i.version = QStringLiteral("0012"); }, false},
        {"version +12", [](auto &i, auto &) { i.version = QStringLiteral("+12"); }, false},
        {"version not a number", [](auto &i, auto &) { i.version = QStringLiteral("12a"); }, false},
        {"current 007 counts as 7", [](auto &, auto &c) { c = QStringLiteral("007"); }, true},
        {"current +7 counts as 7", [](auto &, auto &c) { c = QStringLiteral("+7"); }, true},
        {"current -0 counts as 0", [](auto &, auto &c) { c = QStringLiteral("-0"); }, true},
        {"current -1 has no number", [](auto &, auto &c) { c = QStringLiteral("-1"); }, false},
        {"empty current", [](auto &, auto &c) { c.clear(); }, false},
        {"current beyond 64 bits", [](auto &, auto &c) { c = QStringLiteral("18446744073709551616"); }, false},
        {"same build", [](auto &, auto &c) { c = QStringLiteral("12"); }, false},
        {"one newer", [](auto &, auto &c) { c = QStringLiteral("11"); }, true},
        {"length at the limit", [](auto &i, auto &) { i.contentLength = 268435456; }, true},
        {"length above the limit", [](auto &i, auto &) { i.contentLength = 268435457; }, false},
        {"length 0", [](auto &i, auto &) { i.contentLength = 0; }, false},
        {"no file", [](auto &i, auto &) { i.fileUrl.reset(); }, false},
        {"query", [](auto &i, auto &) { i.fileUrl = QUrl(i.fileUrl->toString() + "?x=1"); }, false},
        {"sub-folder",
         [&](auto &i, auto &) {
             // The file name is right and just the extra folder is wrong, so matching the end of
             // the address is not enough.
             i.fileUrl = QUrl(kOrigin + "/client-updates/files/a/" + named("1.4.7", "12", kDigest, kPlatform));
         },
         false},
        {"another origin",
         [&](auto &i, auto &) {
             // Path and file name are those of a good offer; the host alone differs.
             i.fileUrl =
                 QUrl("https://evil.example.com/client-updates/files/" + named("1.4.7", "12", kDigest, kPlatform));
         },
         false},
        {"upper-case digest",
         [&](auto &i, auto &) { i.fileUrl = url(named("1.4.7", "12", kDigest.toUpper(), kPlatform)); }, false},
        {"short digest", [&](auto &i, auto &) { i.fileUrl = url(named("1.4.7", "12", kDigest.left(63), kPlatform)); },
         false},
        {"long digest", [&](auto &i, auto &) { i.fileUrl = url(named("1.4.7", "12", kDigest + "0", kPlatform)); },
         false},
        {"other platform",
         [&](auto &i, auto &) { i.fileUrl = url(named("1.4.7", "12", kDigest, QStringLiteral("linux-arm64"))); },
         false},
        {"other short version", [&](auto &i, auto &) { i.fileUrl = url(named("1.4.8", "12", kDigest, kPlatform)); },
         false},
        {"other build", [&](auto &i, auto &) { i.fileUrl = url(named("1.4.7", "13", kDigest, kPlatform)); }, false},
        {"dots are literal", [&](auto &i, auto &) { i.fileUrl = url(named("1x4x7", "12", kDigest, kPlatform)); },
         false},
    };
    for (const Case &c : cases) {
        // A fresh offer for each case, so that no change carries over to the next.
        TarrowUpdateItem item = goodItem();
        QString current = QStringLiteral("7");
        c.change(item, current);
        bool passed = true;
        try {
            // validate() refuses by throwing. Every refusal has the same code and text, whatever
            // rule was broken, so c.name is what identifies a failing case.
            TarrowUpdatePolicy::validate(item, kOrigin, current, kPlatform);
        } catch (const UpdateError &e) {
            passed = false;
            EXPECT_EQ(e.code, 2) << c.name;
            EXPECT_EQ(e.description, kOfferRefused) << c.name;
        }
        EXPECT_EQ(passed, c.passes) << c.name;
    }
}

TEST(UpdateOfferPolicy, ThePlatformIsTheDictionarysTextElseTheBuilds) {
    EXPECT_EQ(TarrowUpdatePolicy::platform({{"TarrowUpdatePlatform", QStringLiteral("linux-arm64")}}),
              QStringLiteral("linux-arm64"));
    // A member that is not text counts as absent, and the build's own platform is used.
    EXPECT_EQ(TarrowUpdatePolicy::platform({{"TarrowUpdatePlatform", 5}}), defaultUpdatePlatform());
    EXPECT_EQ(TarrowUpdatePolicy::platform({}), defaultUpdatePlatform());
}

// --- Installations ------------------------------------------------------------

void writeText(const QString &path, const QByteArray &text, QFile::Permissions extra = {}) {
    // Creates missing parents, so writing a release's first file also creates the revision's
    // folder and the root above it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    // Closed here so that the bytes are on file before the permissions change, and before anyone
    // runs or reads the file.
    f.close();
    // Adds to the permissions the file already has; the launcher gets its execute bit this way.
    if (extra) f.setPermissions(f.permissions() | extra);
}

void writeInfo(const QString &folder, const QVariantMap &info) {
    writeText(QDir(folder).filePath("velmora-info.json"), QJsonDocument(QJsonObject::fromVariantMap(info)).toJson());
}

// A stand-in release: its launcher leaves a mark when it starts.
void writeRelease(const QString &folder, const QString &revision, const QVariantMap &info) {
    // The mark lands beside the revision's folder, not in it: a launcher in <root>/1.4.7-r2 writes
    // <root>/started-1.4.7-r2. Tests that list the root have to allow for it.
    writeText(QDir(folder).filePath("velmora"),
              "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/../started-" + revision.toUtf8() + "\"\n", QFile::ExeOwner);
    writeText(QDir(folder).filePath("libApp.so"), "app");
    writeText(QDir(folder).filePath("liblibvelmora.so"), "core");
    QVariantMap withRevision = info;
    // Set last, so the revision given here wins over one in info; isCompleteRelease() compares it
    // with the revision it is asked about.
    withRevision["TarrowRevision"] = revision;
    writeInfo(folder, withRevision);
}

// <root>/<revision>/ with `current` pointing there.
struct Installation {
    // Deleted with the object, so an Installation has to outlive the updater's use of its folders.
    QTemporaryDir dir;
    QString root() const { return dir.filePath("velmora"); }
    QString folder(const QString &revision) const { return QDir(root()).filePath(revision); }
    void make(const QString &revision, const QVariantMap &info) {
        writeRelease(folder(revision), revision, info);
        // The link's target is relative, "1.4.6-r1" for example, and resolves inside the root. The
        // release must be written first, as that creates the root. A link is not replaced, so a
        // case that wants another target removes the old one.
        QFile::link(revision, QDir(root()).filePath("current"));
    }
};

QVariantMap releaseInfo(const QString &origin, const QString &key) {
    // A complete set of settings for a release build. The feed address is put together from the
    // origin and the platform, and a test that changes the origin has to change the address with
    // it. The build number is 1, so the build 2 that the feed tests publish counts as newer.
    return {{"CFBundleIdentifier", QLatin1String(kReleaseBundleIdentifier)},
            {"CFBundleVersion", "1"},
            {"TarrowUpdateOrigin", origin},
            {"TarrowUpdateTeam", "ABCDE12345"},
            {"TarrowUpdatePlatform", kPlatform},
            {"TarrowFeedURL", origin + "/client-updates/" + kPlatform + "/appcast.xml"},
            {"TarrowFeedPublicKey", key}};
}

// Turns a refusal into its text, and gives an empty text when the check was allowed to begin.
QString refusalOf(TarrowUpdater &updater) {
    try {
        updater.check();
    } catch (const UpdateError &e) {
        return e.description;
    }
    return {};
}

// Base64 with one padding sign, for 32 bytes; the cases with two signs and with none below stand
// for 31 and 33 bytes, one to either side of the accepted length.
const QString kKey32 = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");

TEST(SelfUpdaterConfiguration, EachSettingIsCheckedInOrderBeforeAnything) {
    struct Case {
        const char *name;
        std::function<void(QVariantMap &)> change;
        QString refusal;
    };
    const QString local = QStringLiteral("這是本機測試版。請先安裝Pellam科技簽署的正式版，之後即可在 App 內更新。");
    const QString unsignedBuild = QStringLiteral("這份 App 尚未完成正式簽署，無法安裝正式更新。");
    // The core is busy in every case, so a configuration that passes ends in kBusy. That shows
    // that the settings were accepted, and it stops the check before the feed is asked for.
    const std::vector<Case> cases = {
        {"correct, core busy", [](auto &) {}, kBusy},
        {"local build even without settings",
         [](auto &i) {
             // Replaces the whole dictionary. The answer is still the one for a local build, so
             // that test comes before the settings are looked at.
             i = {{"CFBundleIdentifier", QLatin1String(kReleaseBundleIdentifier) + ".local"}};
         },
         local},
        {"no origin", [](auto &i) { i.remove("TarrowUpdateOrigin"); }, kUnconfigured},
        {"origin with a port",
         [](auto &i) {
             // The feed address must agree with the origin, so both get the port; changing one
             // alone would be refused for the mismatch.
             i["TarrowUpdateOrigin"] = kOrigin + ":8443";
             i["TarrowFeedURL"] = kOrigin + ":8443/client-updates/" + kPlatform + "/appcast.xml";
         },
         kBusy},
        {"origin with a trailing slash",
         [](auto &i) {
             // The feed address is again built from the changed origin, double slash included,
             // which leaves the origin's trailing slash as the reason for the refusal.
             i["TarrowUpdateOrigin"] = kOrigin + "/";
             i["TarrowFeedURL"] = kOrigin + "//client-updates/" + kPlatform + "/appcast.xml";
         },
         kUnconfigured},
        {"http origin", [](auto &i) { i["TarrowUpdateOrigin"] = QStringLiteral("http://updates.example.com"); },
         kUnconfigured},
        {"origin with a user",
         [](auto &i) { i["TarrowUpdateOrigin"] = QStringLiteral("https://u@updates.example.com"); }, kUnconfigured},
        {"feed URL with a trailing slash", [](auto &i) { i["TarrowFeedURL"] = i["TarrowFeedURL"].toString() + "/"; },
         kUnconfigured},
        {"feed URL in other case", [](auto &i) { i["TarrowFeedURL"] = i["TarrowFeedURL"].toString().toUpper(); },
         kUnconfigured},
        {"key of 31 bytes",
         [](auto &i) { i["TarrowFeedPublicKey"] = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="); },
         kUnconfigured},
        {"key of 33 bytes",
         [](auto &i) { i["TarrowFeedPublicKey"] = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"); },
         kUnconfigured},
        {"team of 9", [](auto &i) { i["TarrowUpdateTeam"] = QStringLiteral("ABCDE1234"); }, kUnconfigured},
        {"team of 11", [](auto &i) { i["TarrowUpdateTeam"] = QStringLiteral("ABCDE123456"); }, kUnconfigured},
        {"no identifier", [](auto &i) { i.remove("CFBundleIdentifier"); }, unsignedBuild},
        {"another identifier", [](auto &i) { i["CFBundleIdentifier"] = QStringLiteral("org.other.App"); },
         unsignedBuild},
    };
    for (const Case &c : cases) {
        Installation install;
        QVariantMap info = releaseInfo(kOrigin, kKey32);
        c.change(info);
        // Written after the change, because the updater reads its settings from the info file in
        // the bundle folder.
        install.make("1.4.6-r1", info);
        TarrowUpdater updater;
        updater.bundleFolder = install.folder("1.4.6-r1");
        updater.canUpdate = [] { return false; };
        EXPECT_EQ(refusalOf(updater), c.refusal) << c.name;
        // A refusal must come before the controller, and with it the window and the download
        // machinery, is built.
        EXPECT_EQ(updater.controller(), nullptr) << c.name;
    }
}

TEST(SelfUpdaterConfiguration, OnlyAnInstallationOfTheUsersOwnUpdatesItself) {
    const QString unmanaged = QStringLiteral("此安裝位置無法在 App 內更新，請使用系統的套件管理員更新。");
    const QVariantMap info = releaseInfo(kOrigin, kKey32);
    struct Case {
        const char *name;
        std::function<void(Installation &)> change;
        QString refusal;
    };
    // The settings are valid throughout and the core is busy, so kBusy means that the installation
    // was accepted as one the updater may change.
    const std::vector<Case> cases = {
        {"managed", [](Installation &) {}, kBusy},
        {"no current link", [](Installation &i) { QFile::remove(QDir(i.root()).filePath("current")); }, unmanaged},
        {"current elsewhere",
         [&](Installation &i) {
             // Here `current` leads to another release that is complete. The running folder is
             // still refused, since `current` has to point at the very revision that is running.
             writeRelease(i.folder("1.4.5-r1"), "1.4.5-r1", info);
             QFile::remove(QDir(i.root()).filePath("current"));
             QFile::link("1.4.5-r1", QDir(i.root()).filePath("current"));
         },
         unmanaged},
        {"current a folder, not a link",
         [&](Installation &i) {
             // Removes the link itself and leaves the revision it points to alone; the folder made
             // next then takes its name.
             QFile::remove(QDir(i.root()).filePath("current"));
             QDir().mkpath(QDir(i.root()).filePath("current"));
         },
         unmanaged},
        {"root not writable",
         [](Installation &i) { QFile(i.root()).setPermissions(QFile::ReadOwner | QFile::ExeOwner); }, unmanaged},
    };
    for (const Case &c : cases) {
        Installation install;
        install.make("1.4.6-r1", info);
        c.change(install);
        TarrowUpdater updater;
        updater.bundleFolder = install.folder("1.4.6-r1");
        updater.canUpdate = [] { return false; };
        // Root ignores permissions: that case says nothing there.
        if (::getuid() != 0 || std::string(c.name) != "root not writable") {
            EXPECT_EQ(refusalOf(updater), c.refusal) << c.name;
        }
        // Gives the root its write permission back, without which the temporary folder could not
        // be cleared away.
        QFile(install.root()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST(SelfUpdaterConfiguration, TheMayPerformAnswerAllowsOnlyAUserStartedCheckWhileTheCoreIsFree) {
    Installation install;
    install.make("1.4.6-r1", releaseInfo(kOrigin, kKey32));
    TarrowUpdater updater;
    updater.bundleFolder = install.folder("1.4.6-r1");
    bool free = true;
    updater.canUpdate = [&] { return free; };
    // Puts the outcome into one text: "yes" when mayPerformUpdateCheck() returns, the refusal's
    // wording when it throws.
    const auto answer = [&](int kind) -> QString {
        try {
            updater.mayPerformUpdateCheck(kind);
        } catch (const UpdateError &e) {
            return e.description;
        }
        return QStringLiteral("yes");
    };
    const QString manual = QStringLiteral("請先結束遠端連線與傳檔，再手動檢查更新。");
    // With the core free, kind 0 is let through and kind 1 is not; once the core is busy, kind 0
    // gets the same refusal.
    EXPECT_EQ(answer(0), QStringLiteral("yes"));
    EXPECT_EQ(answer(1), manual);
    free = false;
    EXPECT_EQ(answer(0), manual);
    EXPECT_EQ(updater.allowedChannels(), QSet<QString>{QStringLiteral("stable")});
    EXPECT_EQ(updater.feedUrl(), kOrigin + "/client-updates/" + kPlatform + "/appcast.xml");
    EXPECT_FALSE(updater.shouldDownloadReleaseNotes(goodItem()));
    // The configuration comes first.
    writeInfo(install.folder("1.4.6-r1"), {{"CFBundleIdentifier", QLatin1String(kReleaseBundleIdentifier)}});
    // With the core free again, the refusal can come just from the info file rewritten above. So
    // the settings are read anew for each question, not kept from the first one.
    free = true;
    EXPECT_EQ(answer(0), kUnconfigured);
}

// --- Archives -----------------------------------------------------------------

struct Entry {
    // The defaults describe a plain file with mode 0644, so most entries need just a path, a type
    // and their data. A link passes empty data and its target as the fourth argument.
    Entry(std::string path, mode_t type = AE_IFREG, std::string data = {}, std::string link = {}, mode_t perm = 0644)
        : path(std::move(path)), type(type), data(std::move(data)), link(std::move(link)), perm(perm) {}
    std::string path;
    mode_t type;
    std::string data;
    std::string link;
    mode_t perm;
};

// A stored (uncompressed) zip whose entries carry exactly the given Unix
// types and modes, which no archiver would write for a device or a pipe.
std::string zipOf(const std::vector<Entry> &entries) {
    // `out` collects each entry's header and data, `central` the directory that repeats the
    // headers with mode and offset. The directory can be placed after the last entry alone, when
    // all offsets are known.
    std::string out;
    std::string central;
    // Zip numbers are stored low byte first: 0x0403 becomes 03 04. The 32-bit writer below sends
    // the low half first for the same reason.
    const auto u16 = [](std::string &s, uint32_t v) {
        s += char(v & 0xFF);
        s += char((v >> 8) & 0xFF);
    };
    const auto u32 = [&](std::string &s, uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const Entry &e : entries) {
        // A zip keeps a symbolic link's target as the entry's content, so the checksum and the
        // sizes must be those of the target text.
        const std::string data = e.type == AE_IFLNK ? e.link : e.data;
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
        // Taken before the header is written, as the directory has to point at the header's first
        // byte.
        const uint32_t offset = uint32_t(out.size());
        u32(out, 0x04034b50);
        u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
        // Nothing is compressed, so the packed and unpacked sizes are the same number.
        u32(out, crc), u32(out, uint32_t(data.size())), u32(out, uint32_t(data.size()));
        u16(out, uint32_t(e.path.size())), u16(out, 0);
        out += e.path + data;
        u32(central, 0x02014b50);
        // The high byte 3 declares the entry as made on Unix; a reader then takes the upper half
        // of the external attributes, written below, as type and mode.
        u16(central, (3 << 8) | 20), u16(central, 20), u16(central, 0), u16(central, 0), u16(central, 0),
            u16(central, 0);
        u32(central, crc), u32(central, uint32_t(data.size())), u32(central, uint32_t(data.size()));
        u16(central, uint32_t(e.path.size())), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
        // Type and permissions share the upper 16 bits: a plain file with 0644 is 0100644, or
        // 0x81A4, and is stored as 0x81A40000. Folders get 0755 whatever perm says, so that files
        // can be created in them.
        u32(central, uint32_t(e.type | (e.type == AE_IFDIR ? 0755 : e.perm)) << 16);
        u32(central, offset);
        central += e.path;
    }
    // Must be read before the directory is appended; afterwards the size would point at its end.
    const uint32_t centralAt = uint32_t(out.size());
    out += central;
    u32(out, 0x06054b50);
    // The count is written twice, for this disk and for the whole archive, in 16 bits each, which
    // sets a limit of 65535 entries.
    u16(out, 0), u16(out, 0), u16(out, uint32_t(entries.size())), u16(out, uint32_t(entries.size()));
    u32(out, uint32_t(central.size())), u32(out, centralAt), u16(out, 0);
    return out;
}

std::vector<Entry> releaseEntries(const std::string &revision) {
    // The order and the number matter to the tests: the launcher comes first and the info file
    // last, because cases change or erase them by position, and the entry limit is tested against
    // these eight. The two links stay inside the tree, one beside its target and one a folder
    // below it.
    return {{"velmora", AE_IFREG, "#!/bin/sh\n", "", 0755},
            {"libApp.so", AE_IFREG, "app"},
            {"liblibvelmora.so", AE_IFREG, "core"},
            {"plugins/", AE_IFDIR},
            {"plugins/libplatform.so", AE_IFREG, "plugin"},
            {"libcore.so", AE_IFLNK, "", "liblibvelmora.so"},
            {"plugins/up.so", AE_IFLNK, "", "../libApp.so"},
            {"velmora-info.json", AE_IFREG, "{\"TarrowRevision\": \"" + revision + "\"}"}};
}

// Unpacks in a child (the real executable's hidden mode) like the updater.
bool unpackInChild(const QString &archive, const QString &folder) {
    QProcess child;
    child.start(QDir(QCoreApplication::applicationDirPath()).filePath("velmora"),
                {QStringLiteral("--unpack-release"), archive, folder});
    // True needs all three: an end within 30 seconds, no crash, and exit code 0. A child that
    // cannot be started gives false too, so the case that must unpack also proves that the
    // executable runs.
    return child.waitForFinished(30000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

TEST(ReleaseArchive, TakesFilesFoldersAndLinksInsideTheTreeAndRefusesEverythingElse) {
    struct Case {
        const char *name;
        std::vector<Entry> extra;
        bool unpacks;
    };
    // The extra entries follow a complete release, which the first case shows to be accepted, so a
    // refusal comes from them. In the last case the link to "plugins" stays inside the tree; what
    // is refused is writing ln/x through it.
    const std::vector<Case> cases = {
        {"a whole release", {}, true},
        {"a parent step", {{"../x", AE_IFREG, "x"}}, false},
        {"a parent step inside", {{"plugins/../../x", AE_IFREG, "x"}}, false},
        {"an absolute path", {{"/tmp/velmora-absolute", AE_IFREG, "x"}}, false},
        {"a link out of the tree", {{"out", AE_IFLNK, "", "../../etc"}}, false},
        {"an absolute link", {{"out", AE_IFLNK, "", "/etc/passwd"}}, false},
        {"a climb after a link", {{"up", AE_IFLNK, "", "plugins/up.so/../.."}}, false},
        {"a device", {{"dev", AE_IFCHR, ""}}, false},
        {"a file through a link", {{"ln", AE_IFLNK, "", "plugins"}, {"ln/x", AE_IFREG, "x"}}, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        std::vector<Entry> entries = releaseEntries("1.4.7-r2");
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        const QString archive = dir.filePath("a.zip");
        writeText(archive, QByteArray::fromStdString(zipOf(entries)));
        // The target is a folder inside dir, so an entry that climbs one step out would appear as
        // dir's "x", which is looked for below.
        const QString folder = dir.filePath("1.4.7-r2.partial");
        QDir().mkpath(folder);
        EXPECT_EQ(unpackInChild(archive, folder), c.unpacks) << c.name;
        EXPECT_FALSE(QFileInfo::exists("/tmp/velmora-absolute")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("x"))) << c.name;
        if (c.unpacks) {
            // The revision is compared with the info file, not with the folder's name, which still
            // ends in ".partial" here.
            EXPECT_TRUE(isCompleteRelease(folder, "1.4.7-r2")) << c.name;
            EXPECT_TRUE(QFileInfo(folder + "/velmora").isExecutable()) << c.name;
            // The stored target is "../libApp.so"; Qt answers it as an absolute path, resolved
            // from the plugins folder.
            EXPECT_EQ(QFile::symLinkTarget(folder + "/plugins/up.so"), folder + "/libApp.so") << c.name;
        }
    }
}

TEST(ReleaseArchive, LimitsEntriesAndSizeAndNamesWhatIsMissing) {
    QTemporaryDir dir;
    const QString archive = dir.filePath("a.zip");
    writeText(archive, QByteArray::fromStdString(zipOf(releaseEntries("1.4.7-r2"))));
    // The current directory belongs to the whole process. It is put back after each attempt,
    // refused ones included, or later tests would run in a folder that is gone.
    const QString cwd = QDir::currentPath();
    const auto unpackWith = [&](UnpackLimits limits) {
        // Each pair of limits gets a folder of its own, "8-1000" or "7-1000", so what one attempt
        // leaves cannot affect the next.
        const QString folder =
            dir.filePath(QString::number(limits.maxEntries) + "-" + QString::number(limits.maxBytes));
        QDir().mkpath(folder);
        QDir::setCurrent(folder);
        bool ok = true;
        try {
            unpackIntoCurrentDirectory(archive, limits);
        } catch (const UnpackError &) {
            ok = false;
        }
        QDir::setCurrent(cwd);
        return ok;
    };
    // The archive has eight entries whose files hold 10 + 3 + 4 + 6 + 30 = 53 bytes. Limits of 8
    // and 1000 admit it, 7 entries are one too few, and 20 bytes are exceeded. An archive exactly
    // at the entry limit is thus accepted.
    EXPECT_TRUE(unpackWith({8, 1000}));
    EXPECT_FALSE(unpackWith({7, 1000}));
    EXPECT_FALSE(unpackWith({8, 20}));

    QTemporaryDir release;
    writeRelease(release.path(), "1.4.7-r2", {});
    EXPECT_TRUE(isCompleteRelease(release.path(), "1.4.7-r2"));
    EXPECT_FALSE(isCompleteRelease(release.path(), "1.4.7-r3"));
    // The revision still matches, so this answer depends on the missing file alone.
    QFile::remove(release.filePath("libApp.so"));
    EXPECT_FALSE(isCompleteRelease(release.path(), "1.4.7-r2"));
}

// --- The whole road -------------------------------------------------------------

class SelfUpdaterRoad : public HostTest {
public:
    // The server has to run before the installation is written, because its address and its public
    // key go into the info file of revision 1.4.6-r1. The updater is then pointed at that folder,
    // and its questions to the outside are answered by the fixture's own fields.
    void SetUp() override {
        HostTest::SetUp();
        server = std::make_unique<UpdateFeedService>(
            UpdateFeedOptions{feedFolder.path().toStdString(),
                              velmora::servers::TlsIdentity{certs.certificatePem, certs.privateKeyPem},
                              {}});
        server->start();
        origin = QString::fromStdString(server->baseUrl());
        QVariantMap info = releaseInfo(origin, QString::fromStdString(server->publicKeyBase64()));
        info["TarrowUpdateCA"] = QString::fromStdString(certs.caPem);
        install.make("1.4.6-r1", info);
        updater.bundleFolder = install.folder("1.4.6-r1");
        updater.unpacker = QDir(QCoreApplication::applicationDirPath()).filePath("velmora");
        // Reads the field at each call, so a test can open and close "sessions" by setting
        // coreFree.
        updater.canUpdate = [this] { return coreFree; };
        updater.showRefusalAlert = [this] { ++alerts; };
        // Stands in for quitting the app: it asks the same question the app's quit would and
        // records the answer, while the test goes on running.
        updater.requestQuit = [this] { quitAllowed = updater.allowTermination(); };
    }

    // Revision B as the feed offers it; answers its item.
    ordered_json publish(const std::vector<Entry> &entries) {
        // The file is overwritten at each call, and the release is announced as 1.4.7 build 2
        // whatever the entries contain. Cases use that to offer an archive that does not fit its
        // announcement.
        writeText(feedFolder.filePath("b.zip"), QByteArray::fromStdString(zipOf(entries)));
        return server->publishRelease("1.4.7", "2", kPlatform.toStdString(),
                                      feedFolder.filePath("b.zip").toStdString());
    }
    std::vector<Entry> releaseB() const {
        std::vector<Entry> entries = releaseEntries("1.4.7-r2");
        // Entry 0 is the launcher. Its mark goes into the folder above the release, the
        // installation's root, where the test waits for it.
        entries[0].data = "#!/bin/sh\necho started > \"$(dirname \"$0\")/../started-1.4.7-r2\"\n";
        return entries;
    }

    UpdaterController::Stage stageAfterCheck() {
        updater.check();
        UpdaterController *c = updater.controller();
        // On a timeout the stage is still `checking`, which none of the tests expects, so a feed
        // that does not answer fails the comparison and does not hang the test.
        runUntil([&] { return c->stage() != UpdaterController::Stage::checking; }, 20000);
        return c->stage();
    }
    UpdaterController::Stage press() {
        UpdaterController *c = updater.controller();
        // Remembered because the click may not change the stage at once; without it the wait below
        // could end on the old stage.
        const auto before = c->stage();
        c->window()->findChild<QPushButton *>("UpdatePrimary")->click();
        runUntil(
            [&] {
                const auto s = c->stage();
                // Downloading and unpacking are passed through. From an offer the wait therefore
                // ends at `ready` or `failed`, or after 30 seconds with whatever stage there is.
                return s != before && s != UpdaterController::Stage::downloading &&
                       s != UpdaterController::Stage::unpacking;
            },
            30000);
        return c->stage();
    }
    QString shownText() const { return updater.controller()->window()->findChild<QLabel *>("UpdateText")->text(); }
    QStringList rootEntries() const {
        // Hidden and System are included so that dot files and dangling links are listed too;
        // staging left behind under such a name would otherwise go unnoticed.
        return QDir(install.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }

    QTemporaryDir feedFolder;
    velmora::testing::TestCertificates certs = velmora::testing::makeTestCertificates();
    std::unique_ptr<UpdateFeedService> server;
    QString origin;
    Installation install;
    // Hides the FakeUpdater of the same name in HostTest. The host in `main` still holds the fake
    // one, while the tests of this class work on this real updater.
    TarrowUpdater updater;
    bool coreFree = true;
    int alerts = 0;
    bool quitAllowed = false;
};

TEST_F(SelfUpdaterRoad, OfferDownloadInstallSwitchesCurrentAndStartsTheNewRevision) {
    const ordered_json item = publish(releaseB());
    ASSERT_EQ(stageAfterCheck(), UpdaterController::Stage::offer);
    EXPECT_TRUE(updater.updateSessionInProgress());
    ASSERT_EQ(press(), UpdaterController::Stage::ready);
    EXPECT_TRUE(isCompleteRelease(install.folder("1.4.7-r2"), "1.4.7-r2"));
    // The new revision is complete on disk, yet `current` has not moved: the switch is left to
    // finishPendingInstallation().
    EXPECT_EQ(ManagedInstall::ofExecutableFolder(install.folder("1.4.6-r1"))->currentRevision(), "1.4.6-r1");

    // With a session open: one alert per attempt, and the app stays.
    coreFree = false;
    // In the `ready` stage the same button asks for the quit, which runs allowTermination()
    // through requestQuit and is turned down while the core is busy.
    updater.controller()->window()->findChild<QPushButton *>("UpdatePrimary")->click();
    EXPECT_TRUE(updater.installationPending());
    EXPECT_FALSE(quitAllowed);
    EXPECT_FALSE(updater.allowTermination());
    // Two refusals so far, the one from the click and the direct one, but they belong to one quit
    // attempt and raise one alert.
    EXPECT_EQ(alerts, 1);
    // Once it is closed the same request lets the app end, and the switch follows.
    coreFree = true;
    EXPECT_TRUE(updater.allowTermination());
    // An older revision, put there so that the clean-up after the switch has something to remove.
    writeRelease(install.folder("1.4.5-r1"), "1.4.5-r1", {});
    ASSERT_TRUE(updater.finishPendingInstallation());
    EXPECT_EQ(QFile::symLinkTarget(QDir(install.root()).filePath("current")), install.folder("1.4.7-r2"));
    // The launcher runs as a process of its own, so its mark can appear some time after
    // finishPendingInstallation() has returned.
    runUntil([&] { return QFileInfo::exists(QDir(install.root()).filePath("started-1.4.7-r2")); }, 10000);
    EXPECT_TRUE(QFileInfo::exists(QDir(install.root()).filePath("started-1.4.7-r2")));
    const auto asked = server->requestsTo("/client-updates/" + kPlatform.toStdString() + "/appcast.xml");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().header("user-agent").value_or(""), "BriselTarrow " + kPlatform.toStdString());
    // The previous revision stays, older ones go, no staging is left.
    QStringList entries = rootEntries();
    entries.removeAll("started-1.4.7-r2");
    entries.sort();
    EXPECT_EQ(entries, (QStringList{"1.4.6-r1", "1.4.7-r2", "current"}));
}

TEST_F(SelfUpdaterRoad, ALauncherThatDoesNotStartPutsCurrentBackAndSaysSo) {
    publish(releaseB());
    ASSERT_EQ(stageAfterCheck(), UpdaterController::Stage::offer);
    ASSERT_EQ(press(), UpdaterController::Stage::ready);
    // The unpacked launcher cannot be run.
    QFile(install.folder("1.4.7-r2") + "/velmora").setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QStringList told;
    // Collects the message in place of showing it, so the test can compare it and no dialog has to
    // be closed.
    updater.showInstallFailure = [&](const QString &text) { told << text; };
    updater.controller()->window()->findChild<QPushButton *>("UpdatePrimary")->click();
    // The core is free here, so the click alone leaves the installation waiting for the app's end.
    ASSERT_TRUE(updater.installationPending());
    EXPECT_FALSE(updater.finishPendingInstallation());
    EXPECT_EQ(QFile::symLinkTarget(QDir(install.root()).filePath("current")), install.folder("1.4.6-r1"));
    // The failed attempt is given up and not kept for the next quit, and `current` leads to the
    // revision that still runs.
    EXPECT_FALSE(updater.installationPending());
    EXPECT_EQ(told, QStringList{QStringLiteral("無法啟動新版本，已還原為目前的版本。")});
}

TEST_F(SelfUpdaterRoad, EachBadDownloadIsRefusedAndLeavesNothingBehind) {
    struct Case {
        const char *name;
        std::function<void()> serve;
        UpdaterController::Stage stopsAt;
        QString message;
    };
    const QString feedFailed = QStringLiteral("無法取得更新資訊。請稍後再試。");
    const QString mismatch = QStringLiteral("下載的檔案與更新資訊不符，已刪除。");
    const QString badArchive = QStringLiteral("更新檔案的內容不正確，已刪除。");
    const std::string feedPath = "/client-updates/" + kPlatform.toStdString() + "/appcast.xml";
    // Publishes a sound release, changes its feed item, and has the server wrap the result with
    // its own key. The feed thus stays correctly signed and the case tests the changed member
    // alone.
    const auto feedWith = [&](std::function<void(ordered_json &)> change) {
        ordered_json item = publish(releaseB());
        change(item);
        velmora::servers::ScriptedReply r;
        r.body = server->envelope(ordered_json{{"items", {item}}}.dump());
        server->script("GET", feedPath, r);
    };
    // A beta item ends in `upToDate`, as if nothing were offered, while a delta item fails with
    // the policy's text. An empty message means that the text is not compared.
    const std::vector<Case> cases = {
        {"feed of another key",
         [&] {
             // The release is really there and the reply is a proper envelope; it was made by
             // another service, whose key is not the one in the installation's info file.
             publish(releaseB());
             UpdateFeedService other(UpdateFeedOptions{feedFolder.path().toStdString(), std::nullopt, {}});
             velmora::servers::ScriptedReply r;
             r.body = other.envelope(R"({"items": []})");
             server->script("GET", feedPath, r);
         },
         UpdaterController::Stage::failed, feedFailed},
        {"feed over its limit",
         [&] {
             velmora::servers::ScriptedReply r;
             // One byte more than the limit; the content does not matter, as the size alone must
             // end the check.
             r.body = std::string(UpdaterController::kFeedLimit + 1, ' ');
             server->script("GET", feedPath, r);
         },
         UpdaterController::Stage::failed, feedFailed},
        {"offer the policy refuses",
         [&] { feedWith([](ordered_json &i) { i["channel"] = "beta"; }); },
         UpdaterController::Stage::upToDate,
         {}},
        {"delta offer", [&] { feedWith([](ordered_json &i) { i["delta"] = true; }); }, UpdaterController::Stage::failed,
         kOfferRefused},
        {"shorter than declared",
         [&] { feedWith([](ordered_json &i) { i["length"] = i["length"].get<long long>() + 1; }); },
         UpdaterController::Stage::failed, mismatch},
        {"another digest",
         [&] {
             feedWith([](ordered_json &i) {
                 std::string sha = i["sha256"];
                 // Picks a digit that differs from the present one, so the digest is changed
                 // whatever it was and keeps its length and its alphabet.
                 sha[0] = sha[0] == 'a' ? 'b' : 'a';
                 i["sha256"] = sha;
             });
         },
         UpdaterController::Stage::failed, mismatch},
        {"parent step in the archive",
         [&] {
             std::vector<Entry> entries = releaseB();
             entries.push_back({"../escape", AE_IFREG, "x"});
             publish(entries);
         },
         UpdaterController::Stage::failed, badArchive},
        {"missing launcher",
         [&] {
             std::vector<Entry> entries = releaseB();
             // The first entry is the launcher.
             entries.erase(entries.begin());
             publish(entries);
         },
         UpdaterController::Stage::failed, badArchive},
        {"info of another revision",
         [&] {
             std::vector<Entry> entries = releaseB();
             // The last entry is the info file; it now names r3 while the feed offers r2.
             entries.back().data = R"({"TarrowRevision": "1.4.7-r3"})";
             publish(entries);
         },
         UpdaterController::Stage::failed, badArchive},
    };
    for (const Case &c : cases) {
        // Drops the reply an earlier case put in the feed's place, so that cases which just
        // publish are answered from what they published.
        server->clearScripts();
        c.serve();
        UpdaterController::Stage stage = stageAfterCheck();
        // Cases that go wrong in the feed have ended already; the others need the download to
        // reach their fault.
        if (stage == UpdaterController::Stage::offer) stage = press();
        EXPECT_EQ(stage, c.stopsAt) << c.name;
        if (!c.message.isEmpty()) {
            EXPECT_EQ(shownText(), c.message) << c.name;
        }
        EXPECT_FALSE(updater.installationPending()) << c.name;
        // Neither the archive, nor a staging folder, nor the new revision may remain.
        EXPECT_EQ(rootEntries(), (QStringList{"1.4.6-r1", "current"})) << c.name;
        EXPECT_FALSE(QFileInfo::exists(QDir(install.root()).filePath("../escape"))) << c.name;
        // The window's button closes it and ends the session.
        updater.controller()->window()->findChild<QPushButton *>("UpdatePrimary")->click();
        EXPECT_FALSE(updater.updateSessionInProgress()) << c.name;
    }
}

TEST_F(SelfUpdaterRoad, ATamperedFeedMakesNoArchiveRequest) {
    const ordered_json item = publish(releaseB());
    ordered_json tampered = ordered_json{{"items", {item}}};
    std::string payload = tampered.dump();
    // Signed over the untouched list; its signature is kept below.
    std::string envelope = server->envelope(payload);
    tampered["items"][0]["version"] = "3";
    auto parsed = nlohmann::json::parse(envelope);
    // Takes the payload of a second envelope, in which the build is "3" and no longer "2", and
    // leaves the first signature in place. Each half is well formed by itself, but the two do not
    // belong together.
    parsed["payload"] = nlohmann::json::parse(server->envelope(tampered.dump()))["payload"];
    velmora::servers::ScriptedReply r;
    r.body = parsed.dump();
    server->script("GET", "/client-updates/" + kPlatform.toStdString() + "/appcast.xml", r);
    EXPECT_EQ(stageAfterCheck(), UpdaterController::Stage::failed);
    // The item's address is absolute; cutting off the origin leaves the path under which the
    // server files its requests.
    EXPECT_TRUE(server->requestsTo(item["url"].get<std::string>().substr(origin.size())).empty());
}

TEST_F(SelfUpdaterRoad, TheCheckIsRefusedWhileTheCoreIsBusyAndTheMachineryStaysUnbuilt) {
    publish(releaseB());
    coreFree = false;
    EXPECT_EQ(refusalOf(updater), kBusy);
    // Still null, so neither the window nor a feed request can have come from this check.
    EXPECT_EQ(updater.controller(), nullptr);
    // A quit before any check is allowed without asking the core.
    EXPECT_TRUE(updater.allowTermination());
    // The core is busy here, and still there is no alert, since no update session is open.
    EXPECT_EQ(alerts, 0);
}

} // namespace
} // namespace velmora::host::testing
