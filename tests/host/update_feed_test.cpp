// The signed test feed through the real host channel against the feed
// server over HTTPS on loopback: each bad feed fails with its own kind, the
// app only ever sees the one fixed error, and archives are fetched only when
// they are to be verified.
#include "host_fixture.h"
#include "servers/test_ca.h"
#include "servers/update_feed_service.h"
#include "update_feed.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace velmora::host::testing {
namespace {

using nlohmann::ordered_json;
using velmora::servers::ScriptedReply;
using velmora::servers::UpdateFeedOptions;
using velmora::servers::UpdateFeedService;

// The app-side message that each row of the bad-feed table expects, whatever kind lies beneath.
// Changing the host's wording means changing it here.
const QString kFixedMessage = QStringLiteral("無法驗證 Mac 測試更新");
const std::string kPlatform = "linux-x86_64";
// Spells the platform out rather than building on kPlatform, so the two constants have to change
// together. A reply scripted on any other path would not answer the host's manifest request.
const std::string kManifestPath = "/client-updates/linux-x86_64/tarrow.json";

// What a check ended in: a feed failure kind, an error passed on, or a result.
struct Ending {
    // At most one of kind and passedOn is set, since both come from a single exception. All three
    // members stay empty when the check threw another type or did not finish, and then no row's
    // expectation matches.
    std::optional<Failure> kind;
    std::optional<FeedPassedOnError::Source> passedOn;
    std::optional<TarrowUpdateFeed::Result> result;
};

// The map is taken by value because a coroutine keeps its parameters in its own frame. A reference
// could dangle or see later changes while the check is suspended. The feed is a local of that
// frame for the same reason and lives until check has ended. A key missing from the map reads as
// an empty string.
QCoro::Task<TarrowUpdateFeed::Result> runFeed(QVariantMap info, bool verify) {
    TarrowUpdateFeed feed(info.value("TarrowTestUpdateOrigin").toString(),
                          info.value("TarrowTestUpdatePublicKey").toString(), info.value("TarrowRevision").toString(),
                          NoRedirect{}, FeedTrust{info.value("TarrowTestUpdateCA").toString().toUtf8()},
                          info.value("TarrowUpdatePlatform").toString());
    co_return co_await feed.check(verify);
}

Ending endingOf(const Outcome<TarrowUpdateFeed::Result> &r) {
    Ending e;
    // Only an expectation, so a check that ran out of time still returns an Ending, an empty one,
    // and the caller goes on to compare it.
    EXPECT_TRUE(r.finished);
    if (r.value) e.result = r.value;
    if (r.error) {
        try {
            // Rethrowing is how the stored exception gets its type back. An exception of neither
            // feed type is swallowed and leaves the Ending empty, so it shows up as a mismatch in
            // the calling test instead of escaping from the helper.
            std::rethrow_exception(r.error);
        } catch (const FeedFailure &f) {
            e.kind = f.kind;
        } catch (const FeedPassedOnError &p) {
            e.passedOn = p.source;
        } catch (...) {
        }
    }
    return e;
}

// Sets only what most cases vary. Callers change chunked or declaredLength on the returned value
// before scripting it.
ScriptedReply reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
                    std::string contentType = "application/json") {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.contentType = std::move(contentType);
    return r;
}

std::string archiveBytes(size_t n) {
    std::string out(n, '\0');
    // A repeatable pattern: bytes 0, 1 and 2 are 7, 138 and 13 (2 * 131 + 7 = 269, less 256). As
    // 131 is odd, 256 successive bytes are all different.
    for (size_t i = 0; i < n; ++i) out[i] = char((i * 131 + 7) & 0xFF);
    return out;
}

class UpdateFeedTest : public HostTest {
public:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        // The order matters: the folder is checked before its path is handed on, the server is
        // started and the release published, and dictionary() comes last because it reads the
        // server's URL and public key.
        server = std::make_unique<UpdateFeedService>(UpdateFeedOptions{
            folder.path().toStdString(), velmora::servers::TlsIdentity{certs.certificatePem, certs.privateKeyPem}, {}});
        server->start();
        // Publishes one release above the running 1.4.6-r1 of dictionary(). The returned manifest
        // is the sound starting point that the cases copy and spoil.
        manifest = server->publish("1.4.7-r1", kPlatform, archive);
        main->infoDictionary = dictionary();
    }

    // Builds a new map on each call, so what one table row changes in its copy does not reach the
    // next row.
    QVariantMap dictionary() const {
        return {{"TarrowTestUpdateOrigin", QString::fromStdString(server->baseUrl())},
                {"TarrowTestUpdatePublicKey", QString::fromStdString(server->publicKeyBase64())},
                {"TarrowRevision", "1.4.6-r1"},
                {"TarrowUpdatePlatform", QString::fromStdString(kPlatform)},
                {"TarrowTestUpdateCA", QString::fromStdString(certs.caPem)}};
    }

    // The manifest answered for the host's platform, signed or as given.
    void serveManifest(const ordered_json &m) {
        // The envelope is made with the server's own key whatever the manifest says. A wrong
        // member therefore gets past the signature check and fails on the check meant for it.
        server->script("GET", kManifestPath, reply(200, server->envelope(m.dump())));
    }
    void serveArchive(const std::string &bytes, bool chunked) {
        ScriptedReply r = reply(200, bytes, {}, "application/zip");
        r.chunked = chunked;
        // The path comes from the published manifest, not from the bytes given. Altered bytes are
        // thus served where the digest and size of the original are expected.
        server->script("GET", "/client-updates/files/" + archiveName(), r);
    }
    std::string archiveName() const {
        return UpdateFeedService::archiveName(manifest["version"], manifest["sha256"], kPlatform);
    }
    // Counts what the server has logged since the last clearRequests, so within one test the
    // number adds up over several calls.
    size_t archiveRequests() const { return server->requestsTo("/client-updates/files/" + archiveName()).size(); }

    // Runs the feed without the channel, which is the only way to see the failure kind. It reads
    // main->infoDictionary, so a case has to store its map there first.
    Ending direct(bool verify) { return endingOf(await(runFeed(main->infoDictionary, verify), 15000)); }

    velmora::testing::TestCertificates certs = velmora::testing::makeTestCertificates();
    QTemporaryDir folder;
    // Declared after the folder, hence destroyed before it: the server is gone by the time its
    // directory is removed.
    std::unique_ptr<UpdateFeedService> server;
    std::string archive = archiveBytes(200000);
    ordered_json manifest;
};

TEST_F(UpdateFeedTest, NewerReleaseIsOfferedAndItsArchiveVerifiedOnlyWhenAsked) {
    auto r = call(QStringLiteral("checkTarrowUpdate"));
    ASSERT_TRUE(r.value);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(*r.value, (QVariantMap{{"state", "newer"}, {"version", "1.4.7-r1"}}));
    EXPECT_EQ(archiveRequests(), 0u);

    r = await(channel->invokeMethod(QStringLiteral("verifyTarrowUpdate"), {}), 15000);
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, (QVariantMap{{"state", "newer"}, {"version", "1.4.7-r1"}}));
    // One in total: the plain check before it fetched none, and verifying added a single request.
    EXPECT_EQ(archiveRequests(), 1u);
    // Every request is a fresh one: nothing remembered from the last.
    for (const auto &request : server->requests()) {
        EXPECT_FALSE(request.header("cookie")) << request.path;
        EXPECT_FALSE(request.header("authorization")) << request.path;
    }

    // The running revision itself: current, and no archive even when verifying.
    main->infoDictionary["TarrowRevision"] = "1.4.7-r1";
    r = await(channel->invokeMethod(QStringLiteral("verifyTarrowUpdate"), {}), 15000);
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, (QVariantMap{{"state", "current"}, {"version", "1.4.7-r1"}}));
    // Still the one request from before, as the log was not cleared in between.
    EXPECT_EQ(archiveRequests(), 1u);
}

TEST_F(UpdateFeedTest, UnconfiguredAsksNobody) {
    // Taking away a single value is enough to count as unconfigured, which is a normal result. A
    // key that is present but malformed is an error instead, as the table of bad feeds shows.
    main->infoDictionary.remove("TarrowTestUpdatePublicKey");
    const auto r = call(QStringLiteral("verifyTarrowUpdate"));
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, (QVariantMap{{"state", "unconfigured"}}));
    EXPECT_TRUE(server->requests().empty());
}

// One row per way a feed can be wrong: the feed's own kind (or an error of
// another layer passed on), and the app sees only the fixed error.
struct BadFeed {
    const char *name;
    std::function<void(UpdateFeedTest &, QVariantMap &)> arrange;
    // Each row sets either this or passedOn. The row without a match in the other member is
    // checked too, because an empty optional has to compare equal to an empty one.
    std::optional<Failure> kind;
    // Rows that need the members after this one write {} here, since an aggregate is filled
    // strictly in order.
    std::optional<FeedPassedOnError::Source> passedOn = std::nullopt;
    bool verify = false;
    // False where the server should log no request at all: the configuration is refused before
    // connecting, or the TLS handshake fails before any HTTP is sent.
    bool asksServer = true;
};

ordered_json with(ordered_json m, const char *member, ordered_json value) {
    // Works on the copy passed in, so the fixture's manifest stays whole. An existing member keeps
    // its place in an ordered_json, and only its value differs in the dump.
    m[member] = std::move(value);
    return m;
}

QString originWithPort(const QVariantMap &info, const QString &pattern) {
    const QString port = info.value("TarrowTestUpdateOrigin").toString().section(u':', 2);
    return QString(pattern).arg(port);
}

TEST_F(UpdateFeedTest, EachBadFeedFailsWithItsKindAndTheAppSeesOneError) {
    using S = FeedPassedOnError::Source;
    const auto origin = [](const char *pattern) {
        return [pattern](UpdateFeedTest &, QVariantMap &info) {
            info["TarrowTestUpdateOrigin"] = originWithPort(info, QLatin1String(pattern));
        };
    };
    // For manifests wrong in one member. A wrong value of the right type is a target failure,
    // while a size given as text already fails in decoding and is passed on. The size row
    // 268435457 is one above 2^28.
    const auto manifestWith = [](const char *member, ordered_json value) {
        return [member, value](UpdateFeedTest &t, QVariantMap &) { t.serveManifest(with(t.manifest, member, value)); };
    };
    const auto versions = [](const char *offered, const char *running) {
        return [offered, running](UpdateFeedTest &t, QVariantMap &info) {
            // Keeps the published digest and size, so the version is what is on trial. The rows
            // show that 1.4.5-r9 is older than 1.4.6-r1, the r number not outweighing the third
            // number, and that r4294967296, which is 2^32, no longer fits.
            ordered_json m = t.server->manifestFor(offered, kPlatform, t.manifest["sha256"], t.manifest["size"]);
            t.serveManifest(m);
            info["TarrowRevision"] = running;
        };
    };
    const auto envelopeOfLength = [](size_t total, bool chunked) {
        return [total, chunked](UpdateFeedTest &t, QVariantMap &) {
            ordered_json e = ordered_json::parse(t.server->envelope(t.manifest.dump()));
            e["pad"] = "";
            // Measured with an empty pad already in place, so quotes, comma and name are counted.
            // Each 'x' then adds exactly one byte: if bare were 900, 64637 of them would make
            // 65537. The total must not be below bare, or the unsigned subtraction wraps.
            const size_t bare = e.dump().size();
            e["pad"] = std::string(total - bare, 'x');
            ScriptedReply r = reply(200, e.dump());
            r.chunked = chunked;
            t.server->script("GET", kManifestPath, r);
        };
    };
    // Chunked, the length is known only from the bytes themselves.
    const auto archiveBody = [](std::function<std::string(std::string)> change, bool chunked = false) {
        // The change gets its own copy of the archive. One byte too many is refused from the
        // declared length as a response failure, but as a contents failure when chunked.
        return [change, chunked](UpdateFeedTest &t, QVariantMap &) { t.serveArchive(change(t.archive), chunked); };
    };

    const BadFeed rows[] = {
        {"trailing slash", origin("https://127.0.0.1:%1/"), Failure::configuration, {}, false, false},
        {"no port",
         [](UpdateFeedTest &, QVariantMap &i) { i["TarrowTestUpdateOrigin"] = "https://127.0.0.1"; },
         Failure::configuration,
         {},
         false,
         false},
        {"port 0",
         [](UpdateFeedTest &, QVariantMap &i) { i["TarrowTestUpdateOrigin"] = "https://127.0.0.1:0"; },
         Failure::configuration,
         {},
         false,
         false},
        {"port 65536",
         [](UpdateFeedTest &, QVariantMap &i) { i["TarrowTestUpdateOrigin"] = "https://127.0.0.1:65536"; },
         Failure::configuration,
         {},
         false,
         false},
        {"leading zero", origin("https://127.0.0.1:0%1"), Failure::configuration, {}, false, false},
        {"localhost", origin("https://localhost:%1"), Failure::configuration, {}, false, false},
        {"plain http", origin("http://127.0.0.1:%1"), Failure::configuration, {}, false, false},
        {"key not base64",
         [](UpdateFeedTest &, QVariantMap &i) { i["TarrowTestUpdatePublicKey"] = "not base64!"; },
         Failure::configuration,
         {},
         false,
         false},
        {"key of 3 bytes", [](UpdateFeedTest &, QVariantMap &i) { i["TarrowTestUpdatePublicKey"] = "a2V5"; },
         std::nullopt, S::key, false, false},
        {"platform not ours",
         [](UpdateFeedTest &, QVariantMap &i) { i["TarrowUpdatePlatform"] = "macos-arm64"; },
         Failure::configuration,
         {},
         false,
         false},
        {"redirect",
         [](UpdateFeedTest &t, QVariantMap &) {
             // The 302 is itself the response failure, even though its Location names the same
             // server.
             t.server->script(
                 "GET", kManifestPath,
                 reply(302, "", {{"Location", t.server->baseUrl() + "/client-updates/linux-arm64/tarrow.json"}}));
         },
         Failure::response},
        {"no manifest",
         [](UpdateFeedTest &t, QVariantMap &) { t.server->script("GET", kManifestPath, reply(404, "{}")); },
         Failure::response},
        {"declared 65537",
         [](UpdateFeedTest &t, QVariantMap &) {
             ScriptedReply r = reply(200, "{}");
             // Declares one byte over the 65536 allowed while sending two. It fails from the head
             // alone, hence response, whereas the chunked body of 65537 in the next row has to be
             // read and fails as contents.
             r.declaredLength = 65537;
             t.server->script("GET", kManifestPath, r);
         },
         Failure::response},
        {"body of 65537", envelopeOfLength(65537, true), Failure::contents},
        {"not an envelope",
         [](UpdateFeedTest &t, QVariantMap &) { t.server->script("GET", kManifestPath, reply(200, "[1]")); },
         std::nullopt, S::decoding},
        {"re-encoded payload",
         [](UpdateFeedTest &t, QVariantMap &) {
             ordered_json e = ordered_json::parse(t.server->envelope(t.manifest.dump()));
             // The same JSON values with line breaks and indentation. The row shows that the
             // signature covers the payload's bytes and not the values parsed from them.
             const std::string spaced = t.manifest.dump(1);
             ordered_json other = ordered_json::parse(t.server->envelope(spaced));
             e["payload"] = other["payload"]; // signature of the compact form kept
             t.server->script("GET", kManifestPath, reply(200, e.dump()));
         },
         Failure::signature},
        {"signed by another key",
         [](UpdateFeedTest &t, QVariantMap &) {
             // Never started, it only lends its envelope: well formed, but made with a key other
             // than the one in the dictionary.
             UpdateFeedService stranger(UpdateFeedOptions{t.folder.path().toStdString(), std::nullopt, {}});
             t.server->script("GET", kManifestPath, reply(200, stranger.envelope(t.manifest.dump())));
         },
         Failure::signature},
        {"another platform", manifestWith("platform", "linux-arm64"), Failure::target},
        {"another channel", manifestWith("channel", "stable"), Failure::target},
        {"schema 2", manifestWith("schema_version", 2), Failure::target},
        {"upper-case digest",
         [](UpdateFeedTest &t, QVariantMap &) {
             std::string upper = t.manifest["sha256"];
             // toupper is undefined for negative values, hence the cast to unsigned char. The
             // digest keeps its numeric value, so the row pins down that only lower case is
             // accepted.
             for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
             t.serveManifest(with(t.manifest, "sha256", upper));
         },
         Failure::target},
        {"size 0", manifestWith("size", 0), Failure::target},
        {"size 268435457", manifestWith("size", 268435457), Failure::target},
        {"size as text", manifestWith("size", "200000"), std::nullopt, S::decoding},
        {"another download url", manifestWith("download_url", "https://127.0.0.1:1/x.zip"), Failure::target},
        {"offered older", versions("1.4.5-r9", "1.4.6-r1"), Failure::version},
        {"revision r0", versions("1.2.3-r0", "0.0.0-r1"), Failure::version},
        {"leading zero revision", versions("01.2.3-r1", "0.0.0-r1"), Failure::version},
        {"three numbers", versions("1.2-r5", "0.0.0-r1"), Failure::version},
        {"five numbers", versions("1.2.3.4-r5", "0.0.0-r1"), Failure::version},
        {"build over 32 bits", versions("1.2.3-r4294967296", "0.0.0-r1"), Failure::version},
        {"two builds", versions("1.2.3-r4-r5", "0.0.0-r1"), Failure::version},
        {"running revision malformed", versions("1.4.7-r1", "1.4.6"), Failure::version},
        {"archive a byte short",
         archiveBody([](std::string a) { return a.substr(0, a.size() - 1); }),
         Failure::contents,
         {},
         true},
        {"archive a byte long", archiveBody([](std::string a) { return a + "!"; }), Failure::response, {}, true},
        {"archive a byte long, chunked",
         archiveBody([](std::string a) { return a + "!"; }, true),
         Failure::contents,
         {},
         true},
        {"archive with another digest",
         archiveBody([](std::string a) {
             // The two bytes must differ for this to change anything: the first is 7 and the last,
             // at index 199999, is 68. With the length intact, only the digest can tell.
             std::swap(a.front(), a.back()); // same length, other bytes
             return a;
         }),
         Failure::contents,
         {},
         true},
        {"untrusted certificate",
         [](UpdateFeedTest &, QVariantMap &i) {
             // A second, unrelated authority. The server's certificate does not chain to it, so
             // the connection fails as a transport error that the feed passes on.
             i["TarrowTestUpdateCA"] = QString::fromStdString(velmora::testing::makeTestCertificates("Other CA").caPem);
         },
         std::nullopt, S::transport, false, false},
    };
    for (const BadFeed &row : rows) {
        SCOPED_TRACE(row.name);
        // Without both resets a reply scripted by the row before would answer this one, and its
        // requests would count for asksServer.
        server->clearScripts();
        server->clearRequests();
        QVariantMap info = dictionary();
        row.arrange(*this, info);
        main->infoDictionary = info;

        const Ending e = direct(row.verify);
        EXPECT_FALSE(e.result);
        EXPECT_EQ(e.kind, row.kind);
        EXPECT_EQ(e.passedOn, row.passedOn);
        // Has to be read before the channel call below, which sends requests of its own.
        EXPECT_EQ(!server->requests().empty(), row.asksServer);

        // The same feed again, now through the channel the app uses, to compare the outside view
        // with the kind found above.
        const auto r =
            await(channel->invokeMethod(
                      row.verify ? QStringLiteral("verifyTarrowUpdate") : QStringLiteral("checkTarrowUpdate"), {}),
                  15000);
        ASSERT_TRUE(r.finished);
        EXPECT_TRUE(errorIs<MethodCallError>(r.error, [&](const MethodCallError &err) {
            EXPECT_EQ(err.code, QStringLiteral("update-check"));
            EXPECT_EQ(err.message, kFixedMessage);
        }));
    }
    // A redirect is never followed.
    EXPECT_TRUE(server->requestsTo("/client-updates/linux-arm64/tarrow.json").empty());
}

TEST_F(UpdateFeedTest, EdgesThatPass) {
    struct Row {
        const char *name;
        std::function<void(UpdateFeedTest &, QVariantMap &)> arrange;
        QString version;
        bool newer;
    };
    const auto versions = [](const char *offered, const char *running) {
        return [offered, running](UpdateFeedTest &t, QVariantMap &info) {
            // The third number decides 1.2.10-r1 over 1.2.9-r7, although text order would put
            // "1.2.10" first. The build 4294967295, or 2^32 - 1, is the highest that fits.
            t.serveManifest(t.server->manifestFor(offered, kPlatform, t.manifest["sha256"], t.manifest["size"]));
            info["TarrowRevision"] = running;
        };
    };
    const Row rows[] = {
        {"envelope of exactly 65536 bytes",
         [](UpdateFeedTest &t, QVariantMap &) {
             ordered_json e = ordered_json::parse(t.server->envelope(t.manifest.dump()));
             e["pad"] = "";
             // The dump inside the subtraction still holds the empty pad, so the count is just
             // what is lacking to 65536. The limit itself is allowed.
             e["pad"] = std::string(65536 - e.dump().size(), 'x');
             t.server->script("GET", kManifestPath, reply(200, e.dump()));
         },
         "1.4.7-r1", true},
        {"chunked envelope",
         [](UpdateFeedTest &t, QVariantMap &) {
             ScriptedReply r = reply(200, t.server->envelope(t.manifest.dump()));
             // A missing length is no fault in itself as long as the bytes stay within the limit.
             r.chunked = true;
             t.server->script("GET", kManifestPath, r);
         },
         "1.4.7-r1", true},
        {"lowest and highest revisions", versions("1.2.3-r4294967295", "0.0.0-r1"), "1.2.3-r4294967295", true},
        {"numbers compare as numbers", versions("1.2.10-r1", "1.2.9-r7"), "1.2.10-r1", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server->clearScripts();
        QVariantMap info = dictionary();
        row.arrange(*this, info);
        main->infoDictionary = info;
        // Checks without verifying, because only 1.4.7-r1 was published and the invented versions
        // have no archive to fetch.
        const Ending e = direct(false);
        ASSERT_TRUE(e.result);
        EXPECT_EQ(e.result->version, row.version);
        EXPECT_EQ(e.result->newer, row.newer);
    }
}

TEST_F(UpdateFeedTest, ReaderHandsOnFullChunksInOrderAndStopsAtItsLimit) {
    // With the 65536-byte chunks expected below, this is 3 * 65536 + 3392 = 200000 bytes: three
    // full chunks and a shorter last one.
    const std::string body = archiveBytes(3 * FeedSession::kChunk + 3392);
    server->script("GET", "/body", reply(200, body, {}, "application/octet-stream"));
    ScriptedReply chunked = reply(200, body, {}, "application/octet-stream");
    chunked.chunked = true;
    server->script("GET", "/chunked", chunked);
    const QUrl base(QString::fromStdString(server->baseUrl()));
    for (const char *path : {"/body", "/chunked"}) {
        SCOPED_TRACE(path);
        FeedSession session(NoRedirect{}, FeedTrust{QByteArray::fromStdString(certs.caPem)});
        std::vector<qsizetype> sizes;
        std::string joined;
        // The limit equals the body's size, so reading exactly up to it must succeed, and the
        // result is the number of bytes read.
        const auto r = await(session.read(base.resolved(QUrl(QLatin1String(path))), qint64(body.size()),
                                          [&](QByteArrayView chunk) {
                                              sizes.push_back(chunk.size());
                                              joined.append(chunk.data(), size_t(chunk.size()));
                                          }),
                             15000);
        ASSERT_TRUE(r.value);
        EXPECT_EQ(*r.value, qint64(body.size()));
        EXPECT_EQ(sizes, (std::vector<qsizetype>{65536, 65536, 65536, 3392}));
        EXPECT_TRUE(joined == body);

        // One byte less allowed: the chunked body cannot be refused from its
        // head, so it fails on the extra byte, and no more than the limit
        // reached the consumer.
        qint64 handed = 0;
        const auto over = await(session.read(base.resolved(QUrl(QLatin1String(path))), qint64(body.size()) - 1,
                                             [&](QByteArrayView chunk) { handed += chunk.size(); }),
                                15000);
        ASSERT_TRUE(over.finished);
        EXPECT_TRUE(errorIs<FeedFailure>(over.error, [&](const FeedFailure &f) {
            // The limit is now 199999. The plain reply declares 200000 and is refused as a
            // response, while the chunked one is found out only by its contents.
            EXPECT_EQ(f.kind, std::string(path) == "/body" ? Failure::response : Failure::contents);
        }));
        EXPECT_LE(handed, qint64(body.size()) - 1);
    }
}

} // namespace
} // namespace velmora::host::testing
