// A child process of a test, started with posix_spawn. The toolkit's process
// class starts its children with a vfork-style clone whose child runs in the
// parent's memory; under ThreadSanitizer that child's calls mark the parent
// as forked, and the parent dies at its next new thread. posix_spawn's child
// only executes the program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace velmora::testing {

class ChildProcess {
public:
    // Starts program with args and the test's environment plus extraEnv; its
    // errors go where the test's go, its output nowhere.
    ChildProcess(const std::string &program, const std::vector<std::string> &args,
                 const std::map<std::string, std::string> &extraEnv) {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string item = *e;
            if (!extraEnv.count(item.substr(0, item.find('=')))) env.push_back(item);
        }
        for (const auto &[key, value] : extraEnv) env.push_back(key + "=" + value);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, pointers(argv).data(), pointers(env).data()) != 0)
            pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            waitForFinished(5000);
        }
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void kill(int signal) {
        if (running()) ::kill(pid_, signal);
    }
    // Reaps the child; false when it is still running after the time.
    bool waitForFinished(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (running()) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                reaped_ = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    bool running() const { return pid_ > 0 && !reaped_; }
    static std::vector<char *> pointers(std::vector<std::string> &items) {
        std::vector<char *> out;
        for (auto &s : items) out.push_back(s.data());
        out.push_back(nullptr);
        return out;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
};

} // namespace velmora::testing
