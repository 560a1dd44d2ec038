// Runs a fuzz target once over every file named on the command line or held in a folder
// named there, the way libFuzzer replays a corpus. Of libFuzzer's options it keeps the two
// bounds, so that a replay fails as a fuzzing run would: -timeout=S (seconds one input may
// take) and -rss_limit_mb=M (the most memory the process may have held); others are ignored.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fs = std::filesystem;

namespace {

long timeout_seconds = 0;
long rss_limit_mb = 0;

long peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

bool run_file(const fs::path &path, int &count) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    count++;
    if (timeout_seconds > 0 && seconds > static_cast<double>(timeout_seconds)) {
        std::fprintf(stderr, "%s took %.1f s, more than the %ld s allowed\n", path.c_str(), seconds, timeout_seconds);
        return false;
    }
    if (rss_limit_mb > 0 && peak_rss_mb() > rss_limit_mb) {
        std::fprintf(stderr, "%s took the process to %ld MiB, more than the %ld MiB allowed\n", path.c_str(),
            peak_rss_mb(), rss_limit_mb);
        return false;
    }
    return true;
}

void print_usage(const char *program) {
    std::printf("Usage: %s [-timeout=S] [-rss_limit_mb=M] FILE_OR_FOLDER...\n"
                "\n"
                "Runs this fuzz target once over every file named and every file held in a folder named,\n"
                "as libFuzzer replays a corpus; other libFuzzer options are ignored.\n"
                "\n"
                "  -timeout=S       an input may take at most S seconds\n"
                "  -rss_limit_mb=M  the process may hold at most M MiB\n"
                "  -h, --help       show this help\n"
                "\n"
                "Exit status: 0 when every input ran within the bounds; 1 when one did not (named on\n"
                "stderr) or when no input was found.\n",
        fs::path(program).filename().c_str());
}

} // namespace

int main(int argc, char **argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            print_usage(argv[0]);
            return 0;
        } else if (std::strncmp(argv[i], "-timeout=", 9) == 0) {
            timeout_seconds = std::atol(argv[i] + 9);
        } else if (std::strncmp(argv[i], "-rss_limit_mb=", 14) == 0) {
            rss_limit_mb = std::atol(argv[i] + 14);
        } else if (argv[i][0] != '-') {
            inputs.emplace_back(argv[i]);
        }
    }
    int count = 0;
    for (const auto &path : inputs) {
        std::vector<fs::path> files;
        if (fs::is_directory(path)) {
            for (const auto &entry : fs::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else {
            files.push_back(path);
        }
        for (const auto &file : files) {
            if (!run_file(file, count)) {
                return 1;
            }
        }
    }
    std::printf("replayed %d inputs\n", count);
    return count > 0 ? 0 : 1;
}
