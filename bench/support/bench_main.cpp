// The main of every benchmark executable: Google Benchmark's own, which knows --help but not -h.

#include <benchmark/benchmark.h>

#include <cstring>

int main(int argc, char **argv) {
    char help[] = "--help";
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-h") == 0) {
            argv[i] = help;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
