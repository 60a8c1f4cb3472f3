// Persistent state of the stand-in in $VELMORA_HOME: one JSON object per
// file, mode 0600 in a 0700 folder, replaced atomically on every write and
// re-read when another process (or a person) changed it on disk.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace velmora::core {

// The state folder: $VELMORA_HOME, else $XDG_CONFIG_HOME/velmora, else
// ~/.config/velmora. Created (0700) on first use.
std::string stateHome();

// Forgets the resolved folder, so the next use reads the environment again.
void resetStateHome();

// Limits for files a person may have edited or replaced: a store is small,
// and anything bigger (a link to /dev/zero, a log pasted over it) is refused
// rather than read.
inline constexpr size_t kMaxStateFileBytes = 16u << 20;
inline constexpr int kMaxJsonDepth = 64;

// What reading one file of the state folder gave.
struct StateFileText {
    enum class Status { Missing, Ok, Refused };
    Status status = Status::Missing;
    std::string text;    // Ok: the whole content
    std::string problem; // Refused: why, for the log ("is not a regular file", ...)
};

// Reads a regular file of at most limit bytes. The open never blocks (a FIFO
// or a device answers Refused instead of hanging the caller).
StateFileText readStateFile(const std::string &path, size_t limit = kMaxStateFileBytes);

// Parses a JSON text nested at most kMaxJsonDepth deep: the stand-in's files
// and every JSON text it is handed. A malformed or too deeply nested text
// answers a discarded value, with the reason in problem.
nlohmann::json parseBoundedJson(const std::string &text, std::string *problem = nullptr);

// Reads and parses one JSON file; Missing, Ok (value set) or Refused (problem
// set, also for a malformed or too deeply nested text).
struct StateJson {
    StateFileText::Status status = StateFileText::Status::Missing;
    nlohmann::json value;
    std::string problem;
};
StateJson readStateJson(const std::string &path);

// What a write to the state folder gave: saved, or why not. Every writer
// hears of a failure and decides what it means for its caller: an operation
// of the app fails with CORE_IO, work of a core thread goes on without it.
class [[nodiscard]] WriteOutcome {
public:
    static WriteOutcome saved() { return WriteOutcome(); }
    static WriteOutcome failed(std::string reason) { return WriteOutcome(std::move(reason)); }
    explicit operator bool() const { return reason_.empty(); }
    // Why it failed, as a person reads it: the system's reason for a file
    // ("Read-only file system"), "could not save the <store>: <reason>" for
    // a store.
    const std::string &reason() const { return reason_; }
    // For an operation of the app: a failed write fails the operation (CORE_IO).
    void orFail() const;

private:
    WriteOutcome() = default;
    explicit WriteOutcome(std::string reason) : reason_(std::move(reason)) {}
    std::string reason_;
};

// Writes text to path atomically (temporary file, fsync, rename), mode 0600.
WriteOutcome writeFileAtomically(const std::string &path, const std::string &text);

// Makes every later write to the state folder fail with this errno, as a
// full disk (ENOSPC) or a read-only one (EROFS) would; 0 ends it. For tests.
void failStateWrites(int error);

// Moves path aside as path.damaged, or the next free path.damaged.N, never
// replacing a copy kept before. Answers the name it took, or none (errno set).
std::optional<std::string> moveAside(const std::string &path);

class StateFile {
public:
    // name: the file name inside the state folder; what: the store's name in messages.
    StateFile(std::string name, std::string what);

    // Reads under the lock, after re-reading the file if it changed on disk.
    template <typename F> auto read(F &&fn) {
        std::lock_guard lk(mu_);
        refresh();
        return fn(static_cast<const nlohmann::json &>(data_));
    }

    // Changes the object and stores it. The change is kept only when the file
    // was written; otherwise nothing changes and the outcome says why. The
    // first failure after a good write is logged once and told to the app
    // (the event "store_write_failed"), so that a store that cannot be saved
    // is reported once, whoever wrote to it.
    WriteOutcome update(const std::function<void(nlohmann::json &)> &fn);

    // Drops what is held in memory; the next use reads the file again.
    void forget();

private:
    struct Signature {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtimeNs = 0;
        bool operator==(const Signature &) const = default;
    };
    std::string path() const;
    Signature currentSignature() const;
    void refresh();
    WriteOutcome write(const nlohmann::json &next);
    void reportOutcome(const WriteOutcome &outcome);

    std::mutex mu_;
    std::string name_;
    std::string what_;
    nlohmann::json data_ = nlohmann::json::object();
    bool loaded_ = false;
    Signature sig_;
    std::string badProblem_;
    Signature reportedBad_;
    bool hasReportedBad_ = false;
    bool diskIsBad_ = false;
    bool unsaved_ = false; // the last write failed; reported already
};

// A text value of an object (numbers and booleans as their JSON text; "" otherwise).
std::string textOf(const nlohmann::json &obj, const std::string &key);

} // namespace velmora::core
