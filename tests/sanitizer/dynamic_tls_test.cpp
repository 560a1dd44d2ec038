// The address-sanitized run's leak check at exit beside dynamic TLS. glibc takes the TLS block
// of a dlopen'd library (llvmpipe's libLLVM, here a small library of our own) from malloc; the
// runtime's record of such blocks, when a block starts 16 bytes into a page, reads the 16 bytes
// before it (the allocator's chunk header) as the block's bounds, and the leak check's tracer
// faults on that range at exit. scripts/test_sanitized.sh turns the record off; this test runs
// the child with more and more blocks ahead of the TLS block until the block starts 16 bytes into
// a page, and wants every child to end cleanly: no fault, and no leak of the block kept only in
// the thread_local.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct child_run {
    int status = -1;
    std::string output;
};

child_run run_child(int blocks) {
    child_run run;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return run;
    }
    const std::string count = std::to_string(blocks);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_ends[1], 1);
        dup2(pipe_ends[1], 2);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execl(ULMARO_TLS_CHILD, ULMARO_TLS_CHILD, ULMARO_TLS_LIBRARY, count.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], buffer, sizeof(buffer))) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    if (pid > 0) {
        waitpid(pid, &run.status, 0);
    }
    return run;
}

}  // namespace

TEST(dynamic_tls, leak_check_survives_a_block_16_bytes_into_a_page) {
    bool reached = false;
    for (int blocks = 0; blocks < 1024 && !reached; blocks++) {
        const child_run run = run_child(blocks);
        unsigned offset = 0;
        const auto at = run.output.find("offset ");
        ASSERT_NE(at, std::string::npos) << "with " << blocks << " blocks the child printed:\n" << run.output;
        ASSERT_EQ(std::sscanf(run.output.c_str() + at, "offset %u", &offset), 1);
        reached = offset == 16;
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
            << "with " << blocks << " blocks (TLS block at offset " << offset
            << " of its page) the child's exit failed; is ASAN_OPTIONS the one scripts/test_sanitized.sh sets?\n"
            << run.output;
    }
    EXPECT_TRUE(reached) << "no run put the TLS block 16 bytes into a page";
}
