#pragma once

// Wall time of whole-program runs, shared by the benchmarks that compare a runner with a
// reference on the same guest programs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace ulmaro::bench {

// Wall time of one run of the command with its output discarded; negative when it cannot be
// run or ends with another status than the expected one.
inline double command_seconds(const std::vector<std::string> &command, int expected_status = 0) {
    std::vector<char *> argv;
    for (const auto &arg : command) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == expected_status ? elapsed.count() : -1;
}

} // namespace ulmaro::bench
