// velmora-demo-services: the demo services on loopback for scripts/run.
//   velmora-demo-services [--data F] [--accounts F] [--sim-peers F] [--address-file F]
//                         [--session-seconds S] [--qr-auto-approve S]
//                         [--tls-cert F --tls-key F] [--audit-log F] [--lockout-seconds S] [--state F]
//                         [--answer-delay-ms N] [--request-log F]
//                         [--update-feed DIR [--update-feed-cert F --update-feed-key F]]
// Binds 127.0.0.1 only, on free ports (with --state on the ports of the last
// run while they are free); writes {"member": url, "account": url} to the
// address file (atomically); appends each connection note the account server
// receives to the audit log; keeps the ports, the issued sessions and tokens
// and the book edits in the state file (mode 0600) across runs; ends on
// SIGTERM or SIGINT and when its parent ends. --answer-delay-ms makes the
// account server answer every request that much later (a slow server).
#include "account_service.h"
#include "member_service.h"
#include "update_feed_service.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

std::string readText(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAtomically(const std::string &path, const std::string &text) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

// Written whole or not at all, readable by this user alone.
void writePrivately(const std::string &path, const std::string &text) {
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + temp);
    ::fchmod(fd, 0600);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + temp);
        }
        done += size_t(n);
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

// The state of the last run; an unreadable file counts as none.
nlohmann::json readState(const std::string &path) {
    if (path.empty()) return nlohmann::json::object();
    std::ifstream in(path);
    if (!in) return nlohmann::json::object();
    std::stringstream s;
    s << in.rdbuf();
    nlohmann::json state = nlohmann::json::parse(s.str(), nullptr, false);
    return state.is_object() ? state : nlohmann::json::object();
}

int storedPort(const nlohmann::json &state, const char *service) {
    const auto ports = state.find("ports");
    if (ports == state.end() || !ports->is_object() || !ports->contains(service) ||
        !(*ports)[service].is_number_integer())
        return 0;
    return (*ports)[service].get<int>();
}

int usage() {
    std::cerr << "usage: velmora-demo-services [--data F] [--accounts F] [--sim-peers F] [--address-file F]"
                 " [--session-seconds S]"
                 " [--qr-auto-approve S] [--tls-cert F --tls-key F] [--audit-log F] [--lockout-seconds S] [--state F]"
                 " [--answer-delay-ms N] [--request-log F]"
                 " [--update-feed DIR [--update-feed-cert F --update-feed-key F]]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // Ends with the program that started it, also when that one is killed.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 0;
    // The signals wait for the main thread alone (the server's threads
    // inherit the block), so none slips in between the check and the wait.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    sigset_t stopSignals, others;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, &others);

    std::string dataFile, accountsFile, simPeersFile, addressFile, certFile, keyFile, auditLog, stateFile, requestLog;
    std::string updateFeedFolder, updateFeedCert, updateFeedKey;
    int sessionSeconds = 3600;
    int qrAutoApprove = -1;
    int lockoutSeconds = 60;
    int answerDelayMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--data") dataFile = value();
        else if (a == "--accounts") accountsFile = value();
        else if (a == "--sim-peers") simPeersFile = value();
        else if (a == "--address-file") addressFile = value();
        else if (a == "--session-seconds") sessionSeconds = std::atoi(value().c_str());
        else if (a == "--qr-auto-approve") qrAutoApprove = std::atoi(value().c_str());
        else if (a == "--tls-cert") certFile = value();
        else if (a == "--tls-key") keyFile = value();
        else if (a == "--audit-log") auditLog = value();
        else if (a == "--lockout-seconds") lockoutSeconds = std::atoi(value().c_str());
        else if (a == "--state") stateFile = value();
        else if (a == "--answer-delay-ms") answerDelayMs = std::atoi(value().c_str());
        else if (a == "--request-log") requestLog = value();
        else if (a == "--update-feed") updateFeedFolder = value();
        else if (a == "--update-feed-cert") updateFeedCert = value();
        else if (a == "--update-feed-key") updateFeedKey = value();
        else return usage();
    }
    if (certFile.empty() != keyFile.empty() || updateFeedCert.empty() != updateFeedKey.empty()) return usage();
    try {
        velmora::servers::MemberServiceOptions options;
        options.data = dataFile.empty() ? nlohmann::json::object() : velmora::servers::loadDemoData(dataFile);
        options.sessionSeconds = sessionSeconds;
        options.qrAutoApproveSeconds = qrAutoApprove;
        options.simPeersPath = simPeersFile;
        options.lockoutSeconds = lockoutSeconds;
        options.requestLogPath = requestLog;
        if (!certFile.empty()) options.tls = velmora::servers::TlsIdentity{readText(certFile), readText(keyFile)};
        velmora::servers::AccountServiceOptions accountOptions;
        if (!accountsFile.empty()) accountOptions.data = nlohmann::json::parse(readText(accountsFile));
        accountOptions.tls = options.tls;
        accountOptions.auditLogPath = auditLog;
        accountOptions.lockoutSeconds = lockoutSeconds;
        accountOptions.simPeersPath = simPeersFile;
        velmora::servers::MemberService member(std::move(options));
        velmora::servers::AccountService account(std::move(accountOptions));
        const nlohmann::json last = readState(stateFile);
        if (last.contains("member")) member.restoreState(last["member"]);
        if (last.contains("account")) account.restoreState(last["account"]);
        std::mutex saving;
        std::string saved;
        auto save = [&] {
            if (stateFile.empty()) return;
            const nlohmann::json state = {{"ports", {{"member", member.port()}, {"account", account.port()}}},
                                          {"member", member.savedState()},
                                          {"account", account.savedState()}};
            const std::string text = state.dump(2) + "\n";
            std::lock_guard lk(saving);
            if (text == saved) return;
            try {
                writePrivately(stateFile, text);
                saved = text;
            } catch (const std::exception &e) {
                std::cerr << "velmora-demo-services: " << e.what() << "\n";
            }
        };
        member.setAfterRequest(save);
        account.setAfterRequest(save);
        account.setAnswerDelayMs(answerDelayMs);
        const std::string url = member.start(storedPort(last, "member"));
        const std::string accountUrl = account.start(storedPort(last, "account"));
        save();
        nlohmann::json addressBook = {{"member", url}, {"account", accountUrl}};
        // The release feed signs with a key pair made now; clients learn its
        // public half from the address file.
        std::unique_ptr<velmora::servers::UpdateFeedService> updateFeed;
        if (!updateFeedFolder.empty()) {
            velmora::servers::UpdateFeedOptions feedOptions;
            feedOptions.folder = updateFeedFolder;
            if (!updateFeedCert.empty())
                feedOptions.tls = velmora::servers::TlsIdentity{readText(updateFeedCert), readText(updateFeedKey)};
            updateFeed = std::make_unique<velmora::servers::UpdateFeedService>(std::move(feedOptions));
            if (!requestLog.empty()) updateFeed->setRequestLog(requestLog, nullptr);
            addressBook["update_feed"] = updateFeed->start();
            addressBook["update_feed_key"] = updateFeed->publicKeyBase64();
        }
        const std::string addresses = addressBook.dump() + "\n";
        if (!addressFile.empty()) writeAtomically(addressFile, addresses);
        else std::cout << addresses << std::flush;
        while (!gStop) sigsuspend(&others);
        member.stop();
        account.stop();
        if (updateFeed) updateFeed->stop();
        save();
    } catch (const std::exception &e) {
        std::cerr << "velmora-demo-services: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
