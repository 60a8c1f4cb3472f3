// The audit records of the demo account server: the GUID of a connection's
// record, asked for once the connection is up, and the note the user gives
// when it ends. Notes are kept in memory and, when asked, in a log file.
#include "account_service.h"

#include <cerrno>
#include <iomanip>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::servers {

namespace {

// One line {"body"} at the end of the log: the note only, never the token
// that came with it, in a file only its owner reads.
void appendLine(const std::string &path, const std::string &body) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600); // also a log an earlier run left readable
    const std::string line =
        nlohmann::json{{"body", body}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    for (size_t at = 0; at < line.size();) {
        const ssize_t n = ::write(fd, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += size_t(n);
    }
    ::close(fd);
}

} // namespace

void AccountService::addAuditRoutes() {
    get("/api/audit/conn/active", [this](const httplib::Request &q, httplib::Response &r) { auditQuery(q, r); });
    put("/api/audit", [this](const httplib::Request &q, httplib::Response &r) { auditNote(q, r); });
}

void AccountService::setAuditAnswer(int status, std::string body) {
    std::lock_guard lk(auditMu_);
    auditAnswer_ = std::make_pair(status, std::move(body));
}

void AccountService::setAuditNoteReply(std::chrono::milliseconds delay, int status) {
    std::lock_guard lk(auditMu_);
    auditNoteDelay_ = delay;
    auditNoteStatus_ = status;
}

std::vector<AccountService::AuditNote> AccountService::auditNotes() const {
    std::lock_guard lk(auditMu_);
    return auditNotes_;
}

void AccountService::endAuditWaits() {
    {
        std::lock_guard lk(auditMu_);
        auditEnding_ = true;
    }
    auditWake_.notify_all();
}

void AccountService::auditQuery(const httplib::Request &req, httplib::Response &res) {
    if (accountOfToken(req) < 0) return error(res, 401, "Invalid token");
    std::lock_guard lk(auditMu_);
    if (auditAnswer_) {
        res.status = auditAnswer_->first;
        res.set_content(auditAnswer_->second, "application/json");
        return;
    }
    std::random_device rd;
    std::ostringstream guid;
    guid << "conn-" << ++auditGuids_ << "-" << std::hex << std::setw(8) << std::setfill('0') << rd();
    reply(res, 200, guid.str());
}

void AccountService::auditNote(const httplib::Request &req, httplib::Response &res) {
    if (accountOfToken(req) < 0) return error(res, 401, "Invalid token");
    std::unique_lock lk(auditMu_);
    AuditNote note{req.body, req.get_header_value("Authorization")};
    auditNotes_.push_back(note);
    if (!auditLogPath_.empty()) appendLine(auditLogPath_, note.body);
    // A slow server: the answer waits, unless the server is going away.
    auditWake_.wait_for(lk, auditNoteDelay_, [this] { return auditEnding_; });
    const int status = auditNoteStatus_;
    lk.unlock();
    if (status == 200) {
        reply(res, 200, nlohmann::json::object());
        return;
    }
    error(res, status, "the note was not stored");
}

} // namespace velmora::servers
