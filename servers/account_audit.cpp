// The audit records of the demo account server: the GUID of a connection's
// record, asked for once the connection is up, and the note the user gives
// when it ends. Notes are kept in memory and, when asked, in a log file.
#include "account_service.h"

#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>

namespace velmora::servers {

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

void AccountService::auditQuery(const httplib::Request &, httplib::Response &res) {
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
    std::unique_lock lk(auditMu_);
    AuditNote note{req.body, req.get_header_value("Authorization")};
    auditNotes_.push_back(note);
    if (!auditLogPath_.empty()) {
        std::ofstream log(auditLogPath_, std::ios::app);
        log << nlohmann::json{{"body", note.body}, {"authorization", note.authorization}}.dump() << "\n";
    }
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
