// Files in $VELMORA_HOME that are not what the stand-in wrote: a FIFO, a link
// to /dev/zero, a folder, a huge file, JSON nested far too deep, values of the
// wrong type. Every reader answers at once with its default and says why in
// the log; the other stores keep working; what was there is kept aside.
#include "stores_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

using namespace velmora;
using namespace velmora::testing;

namespace {

using BadFiles = CoreStoresTest;

// A new kind needs a case in kindName, reasonOf and plant, and an entry in kKinds, because the
// tests loop over that array and not over the enum.
enum class Kind { Fifo, DevZeroLink, Folder, Huge, DeepNesting, WrongTypes };

const char *kindName(Kind k) {
    switch (k) {
    case Kind::Fifo:
        return "FIFO";
    case Kind::DevZeroLink:
        return "link to /dev/zero";
    case Kind::Folder:
        return "folder";
    case Kind::Huge:
        return "17 MiB file";
    case Kind::DeepNesting:
        return "JSON nested 100000 deep";
    case Kind::WrongTypes:
        return "wrong types";
    }
    // Reached just for a value outside the enumerators, since each case above returns.
    return "";
}

// What the log says for each kind.
const char *reasonOf(Kind k) {
    switch (k) {
    case Kind::Fifo:
    case Kind::DevZeroLink:
    case Kind::Folder:
        return "is not a regular file";
    case Kind::Huge:
        // The text stops before the limit, so the check doesn't depend on how the size is printed.
        return "is larger than";
    case Kind::DeepNesting:
        return "is nested deeper than 64 levels";
    case Kind::WrongTypes:
        // The wording for wrong types differs between stores, so callers pass their own text or
        // skip the check. Passing "" to loggedAbout would accept any line that names the file.
        return "";
    }
    return "";
}

// deepJson(3) gives "[[[]]]". The depth must not be negative: the cast to size_t would turn it
// into a huge length.
std::string deepJson(int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); }

// Puts a bad entry at path, replacing what is there.
void plant(const QString &path, Kind kind, const std::string &wrongTypes) {
    const std::string p = path.toStdString();
    QFileInfo info(path);
    // isDir() follows links, so a link to a folder has to be told apart: it is unlinked itself,
    // and the folder it points to keeps its contents. Unlinking also removes a FIFO without
    // opening it, which could block. A missing entry just makes unlink fail, which is harmless
    // here.
    if (info.isDir() && !info.isSymLink()) QDir(path).removeRecursively();
    else ::unlink(p.c_str());
    switch (kind) {
    case Kind::Fifo:
        // A failed ASSERT leaves plant but not the test that called it, which carries on with the
        // failure recorded.
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        break;
    case Kind::DevZeroLink:
        ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0);
        break;
    case Kind::Folder:
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    case Kind::Huge: {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Growing the empty file sets its length to 17 * 1048576 = 17825792 bytes that read as
        // zeros, without writing that much data.
        ASSERT_EQ(::ftruncate(fd, 17 << 20), 0);
        ::close(fd);
        break;
    }
    case Kind::DeepNesting:
        // The brackets sit inside an object, so the top level has the right type and the depth is
        // what gets the file refused.
        writeFile(path, QByteArray::fromStdString("{\"a\":" + deepJson(100000) + "}"));
        break;
    case Kind::WrongTypes:
        writeFile(path, QByteArray::fromStdString(wrongTypes));
        break;
    }
}

// Runs a read that must not block: a reader stuck in open() on a FIFO is
// set free by opening the FIFO's other end, and the case fails.
template <typename T> T withoutBlocking(const QString &path, std::function<T()> read) {
    // The async policy forces a second thread. A deferred task would not start during wait_for,
    // and the check below would report it as blocked. The read may capture the caller's locals by
    // reference, because this function doesn't return before the read has ended.
    auto future = std::async(std::launch::async, read);
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the read blocked on " << path.toStdString();
        // Opening for reading and writing gives the FIFO both ends, so a reader waiting in open()
        // for a writer can go on. The descriptor stays open until the read has finished.
        int fd = ::open(path.toStdString().c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) {
            future.wait();
            ::close(fd);
        }
    }
    // get() waits for a read that is still running and rethrows whatever it threw.
    return future.get();
}

bool loggedAbout(const QString &file, const char *reason) {
    for (const auto &line : coreDiagnostics()) {
        // File name and reason must stand in the same line; two separate lines that each hold one
        // of them don't count.
        const std::string l = line.get<std::string>();
        if (l.find(file.toStdString()) != std::string::npos && l.find(reason) != std::string::npos) return true;
    }
    return false;
}

// One store file as the app reaches it.
struct Store {
    // Used both to build the path and to find the store in the log.
    const char *file;
    // Valid JSON whose top level is not an object, so parsing succeeds and the type check has to
    // refuse it.
    std::string wrongTypes;
    std::function<QString(VelmoraImpl &)> read; // what a reader gets; "" is the default
    std::function<void(VelmoraImpl &)> write;
    // Reads back what write stored. The tests compare it with "" alone, so any text that isn't
    // empty will do.
    std::function<QString(VelmoraImpl &)> readWritten;
};

// The user name of a stored peer record; "" when there is none.
QString peerUserName(VelmoraImpl &w) {
    // With exceptions off, text that doesn't parse gives a discarded value. That is not an object,
    // so the next line turns it into "".
    const auto rec = nlohmann::json::parse(w.mainGetPeerSync("400000001").toStdString(), nullptr, false);
    if (!rec.is_object() || !rec.contains("username") || !rec["username"].is_string()) return {};
    return QString::fromStdString(rec["username"].get<std::string>());
}

// In each row, read must give "" before write has run and readWritten must give some text
// afterwards. The peers row has no setter: its record comes from a simulated connection, and the
// same function serves for both reads.
std::vector<Store> stores() {
    return {
        {"options.json", "[\"a list\"]", [](VelmoraImpl &w) { return w.mainGetOptionSync("bad-file-key"); },
         [](VelmoraImpl &w) { awaitDone(w.mainSetOption("bad-file-key", "new")); },
         [](VelmoraImpl &w) { return w.mainGetOptionSync("bad-file-key"); }},
        {"local-ui-options.json", "\"a text\"", [](VelmoraImpl &w) { return w.getLocalUiOption("wm_outgoing_Main"); },
         [](VelmoraImpl &w) { awaitDone(w.setLocalUiOption("wm_outgoing_Main", "{}")); },
         [](VelmoraImpl &w) { return w.getLocalUiOption("wm_outgoing_Main"); }},
        {"peer-options.json", "42", [](VelmoraImpl &w) { return w.mainGetPeerOptionSync("123456789", "alias"); },
         [](VelmoraImpl &w) { awaitDone(w.mainSetPeerOption("123456789", "alias", "mine")); },
         [](VelmoraImpl &w) { return w.mainGetPeerOptionSync("123456789", "alias"); }},
        {"peers.json", "null", peerUserName,
         [](VelmoraImpl &) { velmora_sim_peer_connected("400000001", "ann", "h", "Linux"); }, peerUserName},
    };
}

const Kind kKinds[] = {Kind::Fifo, Kind::DevZeroLink, Kind::Folder, Kind::Huge, Kind::DeepNesting, Kind::WrongTypes};

TEST_F(BadFiles, OptionStoresReadAsEmptyKeepTheBadEntryAsideAndTheOthersWork) {
    Window w;
    for (const auto &store : stores()) {
        for (Kind kind : kKinds) {
            SCOPED_TRACE(std::string(store.file) + ", " + kindName(kind));
            const QString path = statePath(store.file);
            // Stored before the damage, so the later check shows that one bad file doesn't cost
            // another store its values.
            awaitDone(w.impl.mainSetLocalOption("neighbour", "kept"));
            // Restarting before the entry is planted makes the next read depend on the file and
            // not on values loaded in an earlier round.
            velmora_sim_restart_core();
            plant(path, kind, store.wrongTypes);
            ::unlink((path + ".damaged").toStdString().c_str());
            // The copy from the previous kind must go, or the checks below could look at that one.
            // The unlink above deals with files, links and FIFOs first, so what is left for this
            // call is a real folder.
            QDir(path + ".damaged").removeRecursively();
            // Messages from earlier rounds name the same file and would satisfy loggedAbout.
            velmora_sim_clear_core_log();

            EXPECT_EQ(withoutBlocking<QString>(path, [&] { return store.read(w.impl); }), QString());
            EXPECT_TRUE(loggedAbout(store.file, kind == Kind::WrongTypes ? "is not a JSON object" : reasonOf(kind)));
            EXPECT_EQ(w.impl.mainGetLocalOption("neighbour"), QStringLiteral("kept")) << "the other stores keep theirs";

            // The next change replaces the file and keeps what was there beside it.
            store.write(w.impl);
            EXPECT_NE(store.readWritten(w.impl), QString());
            QFileInfo now(path), aside(path + ".damaged");
            // isFile() follows links, so the second test is needed to show that the link itself
            // was replaced.
            EXPECT_TRUE(now.isFile() && !now.isSymLink());
            // exists() is false for a link whose target is missing; isSymLink() accepts that case
            // too.
            EXPECT_TRUE(aside.exists() || aside.isSymLink());
            if (kind == Kind::DevZeroLink) {
                // The link itself was moved aside; its endless target was not copied.
                EXPECT_EQ(aside.symLinkTarget(), QStringLiteral("/dev/zero"));
            }
            if (kind == Kind::Folder) {
                EXPECT_TRUE(aside.isDir());
            }
            if (kind == Kind::WrongTypes) {
                EXPECT_EQ(readFile(path + ".damaged"), QByteArray::fromStdString(store.wrongTypes));
            }
            velmora_sim_restart_core();
            EXPECT_NE(store.readWritten(w.impl), QString()) << "the new file reads back after a restart";
        }
    }
}

// Removes every copy a damaged file left beside path.
void removeCopies(const QString &path) {
    const QFileInfo info(path);
    // The pattern takes in ".damaged" as well as numbered copies such as ".damaged.1", but not the
    // store file itself. The System filter adds FIFOs and broken links, which a plain listing
    // leaves out.
    for (const QFileInfo &copy :
         QDir(info.path())
             .entryInfoList({info.fileName() + ".damaged*"}, QDir::AllEntries | QDir::Hidden | QDir::System)) {
        if (copy.isDir() && !copy.isSymLink()) QDir(copy.filePath()).removeRecursively();
        else ::unlink(copy.filePath().toStdString().c_str());
    }
}

TEST_F(BadFiles, AnOlderCopyThatCannotBeReplacedStaysToo) {
    Window w;
    const QString path = statePath("options.json");
    velmora_sim_restart_core();
    writeFile(path, "[\"hand edit\"]");
    removeCopies(path);
    // A file can't be renamed over a folder, so the name ".damaged" is taken and the copy has to
    // go to ".damaged.1".
    ASSERT_TRUE(QDir().mkpath(path + ".damaged/kept"));
    // No read comes first here: the change itself has to notice the damaged file and keep it.
    awaitDone(w.impl.mainSetOption("bad-file-key", "new"));
    EXPECT_EQ(w.impl.mainGetOptionSync("bad-file-key"), QStringLiteral("new"));
    EXPECT_TRUE(QFileInfo(path + ".damaged/kept").isDir());
    EXPECT_EQ(readFile(path + ".damaged.1"), QByteArray("[\"hand edit\"]"));
}

TEST_F(BadFiles, EachDamageOfAStoreKeepsItsOwnCopy) {
    Window w;
    const QString path = statePath("peer-options.json");
    // Copies left from earlier would shift the numbers checked at the end.
    removeCopies(path);
    // An empty folder as the third damage: a rename would quietly replace
    // an empty folder of the same name.
    const QByteArray damages[] = {"[\"first hand edit\"]", "{\"cut off", ""};
    // Round 0 leaves ".damaged", round 1 ".damaged.1" and round 2 ".damaged.2". The first is valid
    // JSON of the wrong type, the second doesn't parse, the third is a folder.
    for (int i = 0; i < 3; ++i) {
        velmora_sim_restart_core();
        if (i < 2) {
            writeFile(path, damages[i]);
        } else {
            ::unlink(path.toStdString().c_str());
            // mkpath fails while a file holds the name, so the store written in round 1 is
            // unlinked first.
            ASSERT_TRUE(QDir().mkpath(path));
        }
        // The value changes with the round, so one left over from the round before would fail the
        // next check.
        awaitDone(w.impl.mainSetPeerOption("123456789", "alias", QStringLiteral("edit %1").arg(i)));
        EXPECT_EQ(w.impl.mainGetPeerOptionSync("123456789", "alias"), QStringLiteral("edit %1").arg(i));
    }
    EXPECT_EQ(readFile(path + ".damaged"), damages[0]) << "the first copy is never replaced";
    EXPECT_EQ(readFile(path + ".damaged.1"), damages[1]);
    EXPECT_TRUE(QFileInfo(path + ".damaged.2").isDir());
    removeCopies(path);
}

TEST_F(BadFiles, ConfigurationFallsBackToTheDefaults) {
    Window w;
    const QString path = statePath("core-config.json");
    for (Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        // Here the top level is a proper object and the fields inside have the wrong types, so
        // each must fall back by itself.
        plant(path, kind, R"({"edition": {"outgoing_only": "no"}, "online_ids": 5, "local_displays": {"x": 1}})");
        velmora_sim_clear_core_log();
        // The restart runs inside the guarded read too, so a block is caught whether the file is
        // opened then or at the first question.
        const bool outgoing = withoutBlocking<bool>(path, [&] {
            velmora_sim_restart_core();
            return w.impl.isOutgoingOnly();
        });
        EXPECT_TRUE(outgoing) << "the default edition";
        // Compared as text, so key order and spacing count as well as the values.
        EXPECT_EQ(w.impl.mainGetDisplays(), QStringLiteral(R"([{"h":1080,"w":1920,"x":0,"y":0}])"));
        if (kind != Kind::WrongTypes) {
            EXPECT_TRUE(loggedAbout("core-config.json", reasonOf(kind)));
        }
    }
    ::unlink(path.toStdString().c_str());
    QDir(path).removeRecursively();
}

TEST_F(BadFiles, SimulatedPeersFileIsNeitherUsedNorReplaced) {
    Window w;
    const QString path = QString::fromStdString(simText(velmora_sim_peers_path()));
    awaitDone(w.impl.queryOnlines({QStringLiteral("700000001")})); // the first use writes the demo peer
    // Saved before the first bad entry replaces it, and written back at the end.
    const QByteArray good = readFile(path);
    ASSERT_FALSE(good.isEmpty());
    for (Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        plant(path, kind, R"({"peers": 5})");
        velmora_sim_clear_core_log();
        // Adding a peer reads the file first.
        EXPECT_FALSE(withoutBlocking<bool>(path, [] { return velmora_sim_set_peer(R"({"id": "700000002"})"); }));
        EXPECT_TRUE(
            loggedAbout("sim-peers.json", kind == Kind::WrongTypes ? "is not a list of peers" : reasonOf(kind)));
        // A second attempt with another id must fail too: the first refusal must not have cleared
        // the way for a fresh file.
        EXPECT_FALSE(velmora_sim_set_peer(R"({"id": "700000001"})")) << "a file we cannot read is not replaced";
    }
    ::unlink(path.toStdString().c_str());
    QDir(path).removeRecursively();
    // The path is cleared first, so this creates a plain file whatever kind was planted last.
    writeFile(path, good);
}

} // namespace
