/*
 * Plays scripted incoming clients from sim-incoming.json in the state folder. The whole file is
 * parsed first, then each client gets a thread that waits for its arrival time, adds the client,
 * waits until it is authorized, and sends its chat lines, file log and voice call in that order.
 * Answers are queued by connection id for takeIncomingAnswer to hand out. The threads share one
 * mutex and one stop flag, and every pause between steps is also the point where a stop is
 * noticed.
 */
#include "incoming_script.h"

#include "connection_manager.h"
#include "core_runtime.h"
#include "global_streams.h"
#include "state_files.h"
#include "thread_group.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace velmora::core {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct FileEntry {
    std::string path;
    long long size = 0;
};

struct ScriptedClient {
    Json record;
    int arriveMs = 0;
    std::vector<std::string> lines;
    std::deque<std::string> answers;
    std::vector<FileEntry> files;
    std::string createDir;
    std::string renameFrom, renameTo;
    std::string remove;
    // Empty means no call; 0 is a real value and places the call as soon as the earlier steps are
    // over.
    std::optional<int> voiceCallMs;
};

struct Players {
    std::mutex mu;
    std::condition_variable ending;
    bool stopping = false;
    bool started = false;
    std::map<long long, std::deque<std::string>> answers;
    ThreadGroup threads; // last member: joined before the others go
    ~Players() { stop(); }
    // The lock is released before joining, because the threads need mu to wake from sleep and to
    // store answers; holding it would deadlock. The flag is cleared only after the join, so no
    // running thread misses the stop and a later start can play again.
    void stop() {
        {
            std::lock_guard lk(mu);
            stopping = true;
        }
        ending.notify_all();
        threads.joinAll();
        std::lock_guard lk(mu);
        stopping = false;
        answers.clear();
    }
    // Waits; false when the process ends meanwhile.
    bool sleep(std::chrono::milliseconds d) {
        std::unique_lock lk(mu);
        // wait_for returns the predicate's value, so a full wait gives true and a stop gives
        // false. If stopping is already set it returns at once, without waiting.
        return !ending.wait_for(lk, d, [this] { return stopping; });
    }
};
Players gPlayers;

// Invalid UTF-8 is replaced instead of making dump throw, which would otherwise escape from a
// player thread.
std::string text(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Throws on a value of the wrong shape: the whole file is then refused.
std::vector<ScriptedClient> parseScript(const Json &doc) {
    if (!doc.is_object() || !doc.contains("clients") || !doc["clients"].is_array())
        throw std::runtime_error("no \"clients\" list");
    std::vector<ScriptedClient> out;
    // A missing key gives an empty list. An element that is not a string throws, and so refuses
    // the file.
    auto texts = [](const Json &entry, const char *key) {
        std::vector<std::string> v;
        if (!entry.contains(key)) return v;
        for (const Json &t : entry.at(key)) v.push_back(t.get<std::string>());
        return v;
    };
    for (const Json &entry : doc["clients"]) {
        ScriptedClient c;
        c.record = entry.value("client", Json::object());
        if (!c.record.is_object()) throw std::runtime_error("a \"client\" is not an object");
        c.arriveMs = entry.value("arrive_ms", 0);
        if (c.arriveMs < 0) throw std::runtime_error("a negative \"arrive_ms\"");
        c.lines = texts(entry, "lines");
        for (auto &a : texts(entry, "answers")) c.answers.push_back(a);
        if (entry.contains("voice_call_ms")) c.voiceCallMs = entry.at("voice_call_ms").get<int>();
        if (entry.contains("log")) {
            const Json &log = entry.at("log");
            for (const Json &f : log.value("files", Json::array()))
                c.files.push_back({f.at("path").get<std::string>(), f.at("size").get<long long>()});
            c.createDir = log.value("create_dir", std::string());
            // "rename" is an array of the old path and the new name; at() throws when either is
            // missing.
            if (log.contains("rename")) {
                c.renameFrom = log.at("rename").at(0).get<std::string>();
                c.renameTo = log.at("rename").at(1).get<std::string>();
            }
            c.remove = log.value("remove", std::string());
        }
        out.push_back(std::move(c));
    }
    return out;
}

// The record is turned into text first, so the event carries it under key as a JSON string, not as
// a nested object. The receiver has to parse it a second time.
void postLog(const char *key, const Json &record) {
    sendGlobalEvent("cm", text(Json{{"name", "cm_file_transfer_log"}, {key, text(record)}}));
}

bool accepted(long long id) {
    const auto rec = clientRecord(id);
    return rec && (*rec)["authorized"].get<bool>() && !(*rec)["disconnected"].get<bool>();
}

void play(ScriptedClient c) {
    if (!gPlayers.sleep(std::chrono::milliseconds(c.arriveMs))) return;
    const long long id = simAddClient(text(c.record));
    if (id < 0) {
        coreLog("sim-incoming.json: a client was refused");
        return;
    }
    {
        // The id exists only once the client has been added, so the answers can be stored only
        // now. They are in place before the wait for acceptance, and can be taken during it.
        std::lock_guard lk(gPlayers.mu);
        gPlayers.answers[id] = c.answers;
    }
    // What it does once the operator accepted it.
    while (!accepted(id)) {
        // Polls every 100 ms, and gives up when the client's record is gone or the script is
        // stopped.
        if (!clientRecord(id) || !gPlayers.sleep(100ms)) return;
    }
    for (const std::string &line : c.lines) {
        // Acceptance is checked again after each pause, so a client disconnected midway sends
        // nothing more from here on.
        if (!gPlayers.sleep(300ms) || !accepted(id)) return;
        sendGlobalEvent("cm", text(Json{{"name", "chat_server_mode"}, {"id", std::to_string(id)}, {"text", line}}));
    }
    long long jobId = 0;
    for (const FileEntry &f : c.files) {
        ++jobId;
        long long done = 0;
        // An eighth of the size per post, but at least 1 byte so the loop advances. Size 1000
        // gives steps of 125 and 8 posts; 1001 also steps by 125, and a ninth post brings the last
        // byte, capped by min. Size 5 takes 5 posts.
        const long long step = std::max(1LL, f.size / 8);
        while (done < f.size) {
            if (!gPlayers.sleep(250ms) || !accepted(id)) return;
            done = std::min(f.size, done + step);
            postLog("transfer", {{"connId", id},
                                 {"id", jobId},
                                 {"dataSource", f.path},
                                 {"isRemote", false},
                                 {"totalSize", f.size},
                                 {"finishedSize", done},
                                 {"transferred", done},
                                 {"done", done >= f.size}});
        }
    }
    if (!c.createDir.empty()) {
        if (!gPlayers.sleep(250ms)) return;
        // Job ids continue from the files: after two files, the folder is job 3 and a removal job
        // 4. The rename record carries no job id.
        postLog("create_dir", {{"connId", id}, {"id", ++jobId}, {"path", c.createDir}});
    }
    if (!c.renameFrom.empty()) {
        if (!gPlayers.sleep(250ms)) return;
        postLog("rename", {{"connId", id}, {"path", c.renameFrom}, {"newName", c.renameTo}});
    }
    if (!c.remove.empty()) {
        if (!gPlayers.sleep(250ms)) return;
        postLog("remove", {{"connId", id}, {"id", ++jobId}, {"path", c.remove}, {"dir", false}});
    }
    if (c.voiceCallMs) {
        if (!gPlayers.sleep(std::chrono::milliseconds(*c.voiceCallMs)) || !accepted(id)) return;
        simUpdateClient(id, R"({"incoming_voice_call": true})");
    }
}

} // namespace

void startIncomingScript() {
    {
        std::lock_guard lk(gPlayers.mu);
        if (gPlayers.started) return;
        // Set before the file is read, so a missing or refused file is not tried again until
        // stopIncomingScript clears the flag.
        gPlayers.started = true;
    }
    const std::string path = stateHome() + "/sim-incoming.json";
    const StateJson file = readStateJson(path);
    if (file.status == StateFileText::Status::Missing) return;
    std::vector<ScriptedClient> clients;
    // Parsing finishes before the first thread starts, so a bad entry anywhere means that no
    // client is played.
    try {
        if (file.status != StateFileText::Status::Ok) throw std::runtime_error(file.problem);
        clients = parseScript(file.value);
    } catch (const std::exception &e) {
        coreLog("sim-incoming.json is not played: " + std::string(e.what()));
        return;
    }
    for (ScriptedClient &c : clients)
        gPlayers.threads.start("a scripted incoming client", [c = std::move(c)] { play(c); });
}

// Hands out the answers in script order, each once. An unknown connection and a used-up queue both
// give nullopt.
std::optional<std::string> takeIncomingAnswer(long long connId) {
    std::lock_guard lk(gPlayers.mu);
    auto it = gPlayers.answers.find(connId);
    if (it == gPlayers.answers.end() || it->second.empty()) return std::nullopt;
    std::string answer = it->second.front();
    it->second.pop_front();
    return answer;
}

void stopIncomingScript() {
    // Joins the players before started is cleared, so a new start cannot overlap with the old
    // threads. stop() takes the same mutex itself, so it must be called before the lock below.
    gPlayers.stop();
    std::lock_guard lk(gPlayers.mu);
    gPlayers.started = false;
}

} // namespace velmora::core
