/*
 * Mirrors logged operations into a file: registration opens it once, and the listener keeps the
 * descriptor open and appends each call through appendLogLine.
 */
#include "operation_log_file.h"

#include "core_runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace velmora::core {

void appendLogLine(int fd, const std::string &line) {
    size_t done = 0;
    // A write may take only part of the line, so the loop resumes after the bytes already written.
    // An interrupted write is retried; another error drops the rest without telling the caller.
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += size_t(n);
    }
}

void registerOperationLogFile() {
    const char *path = std::getenv("VELMORA_SIM_OPERATION_LOG");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        coreLog("Failed to open the operation log named by VELMORA_SIM_OPERATION_LOG");
        return;
    }
    addOperationListener([fd](const Args &, const LoggedCall &call) {
        // Calls come from several threads; the lines keep their call order.
        static std::mutex mu;
        std::lock_guard lk(mu);
        appendLogLine(fd, call.json() + "\n");
    });
}

} // namespace velmora::core
