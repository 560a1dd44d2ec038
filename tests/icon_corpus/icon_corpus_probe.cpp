// Real icons through the vector cost model: each document of Debian's icon themes laid out as the
// icon server lays it out, at the sizes icons and screens ask for, with the cost model's answer
// beside what librsvg really spends drawing it.
//
//   icon_corpus_probe survey LIST         one line a view of every document listed (one path a
//                                          line): path, width, height, state, estimated
//                                          nanoseconds and bytes, measured nanoseconds, capped
//   icon_corpus_probe check ICONS HARD N SEED
//                                          the corpus test: the documents HARD lists (relative
//                                          to ICONS) and N others of the themes under ICONS picked
//                                          by SEED; fails when an admitted view costs past its
//                                          estimate or a refused one draws quickly
//   icon_corpus_probe draw FILE W H        one draw whatever its cost; prints its nanoseconds
//
// A refused view's draw may take minutes and gigabytes: it runs in a child process, ended once it
// has worked long enough to show it is slow, with its address space bounded.
//
// What a draw costs is counted as the work the process does for it (its processor time, the
// renderer's filters kept to one thread), not the time it takes: a busy machine delays a draw
// without adding to its work, so the counts hardly move with the load beside them. They are
// compared with the estimate, in nanoseconds of the machine the prices were measured on, through
// a reference draw counted in the same run: this machine's speed beside that one's is the
// reference's work over what it took there, and every bound scales by it. A view that looks past
// its bound is counted again, and its least count kept.

#include <fcntl.h>
#include <time.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/ui/icon/icon_render.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

struct size_asked {
    std::int32_t width, height;
};
constexpr size_asked sizes[] = {{24, 24}, {44, 44}, {88, 88}, {240, 320}, {360, 640}};

// The themes' folders under the icon folder.
constexpr const char *themes[] = {"Adwaita", "Papirus", "Papirus-Dark", "Papirus-Light", "ePapirus", "ePapirus-Dark",
    "breeze", "breeze-dark", "Tango"};

// A view draws quickly under this.
constexpr double quick_nanoseconds = 50e6;
// How far a view may cost past its estimate before the test fails, beside the machine's speed:
// the estimate is a bound measured on crafted worst cases, so a real icon costs well under it.
constexpr double estimate_margin = 1.5;

// The reference draw: the same work on any machine, timed on the machine the prices were
// measured on at reference_here nanoseconds (its least of many runs).
const std::string reference_svg = [] {
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\" width=\"100\" height=\"100\">";
    for (int i = 0; i < 200; i++) {
        text += "<path fill=\"#804020\" fill-opacity=\"0.5\" d=\"M" + std::to_string(i % 50) +
            " 0 C 80 20 20 80 100 100 L 0 100 Z\"/>";
    }
    return text + "</svg>";
}();
constexpr size_asked reference_size = {360, 640};
constexpr double reference_here = 50.8e6;

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double now_nanoseconds() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The work the process has done: the renderer's on every thread, and none of the time it waited
// for the machine.
double work_nanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// What librsvg spends loading and drawing the layout.
double timed_draw(const service::svg_icon_layout &layout) {
    const double start = work_nanoseconds();
    const service::icon_image image = service::draw_svg_icon(layout);
    return work_nanoseconds() - start;
}

double least_draw(const service::svg_icon_layout &layout, int runs) {
    double least = timed_draw(layout);
    for (int i = 1; i < runs; i++) {
        least = std::min(least, timed_draw(layout));
    }
    return least;
}

std::string self_path;

// The draw of one view in a child process: its nanoseconds, or -1 when it ran past `cap` or
// died (of the address space bound among others).
double child_draw(const std::string &path, size_asked size, double cap) {
    std::fflush(nullptr);
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    const std::string w = std::to_string(size.width);
    const std::string h = std::to_string(size.height);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const rlimit bound{std::uint64_t{4} << 30, std::uint64_t{4} << 30};
        setrlimit(RLIMIT_AS, &bound);
        // Work past the cap ends the child: the limit counts whole seconds, and one more leaves
        // the child's start far behind.
        const rlim_t seconds = static_cast<rlim_t>(std::ceil(cap / 1e9)) + 1;
        const rlimit work{seconds, seconds};
        setrlimit(RLIMIT_CPU, &work);
        execl(self_path.c_str(), self_path.c_str(), "draw", path.c_str(), w.c_str(), h.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    if (child < 0) {
        close(out[0]);
        return -1;
    }
    const double start = now_nanoseconds();
    int status = 0;
    bool ended = false;
    while (!ended) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            ended = true;
        } else if (now_nanoseconds() - start > 20 * cap + 30e9) {
            // A hang guard only: a busy machine may hold the child back far longer than its work.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(out[0]);
            return -1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) {
        return -1;
    }
    return std::stod(answer);
}

// Fontconfig and the renderer's first-use set-up are paid once before anything is timed.
void warm_up() {
    const std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                             "<text y=\"8\" font-family=\"sans\">a</text><rect width=\"5\" height=\"5\"/></svg>";
    for (int i = 0; i < 3; i++) {
        service::render_svg_icon(text, {10, 10}, 10, 10);
    }
}

// This machine's time for what took a nanosecond where the prices were measured.
double machine_speed() {
    const auto layout = service::lay_out_svg_icon(reference_svg, {reference_size.width, reference_size.height},
        reference_size.width, reference_size.height);
    return least_draw(*layout, 9) / reference_here;
}

struct view_result {
    std::string path;
    size_asked size;
    // 0 unread (no layout), 1 admitted, 2 refused.
    int state = 0;
    loader::svg_cost estimate;
    // -1 when capped.
    double measured = 0;
};

view_result probe_view(const std::string &path, const std::string &svg, size_asked size, double speed, double cap) {
    view_result r;
    r.path = path;
    r.size = size;
    const auto layout = service::lay_out_svg_icon(svg, {size.width, size.height}, size.width, size.height);
    if (!layout) {
        return r;
    }
    std::string why;
    r.estimate = layout->document.estimate(layout->view(), why);
    r.state = layout->within_budget ? 1 : 2;
    if (r.state == 1) {
        r.measured = timed_draw(*layout);
        // A view that looks dear beside its estimate or slow is timed again: only its least time
        // tells what it costs.
        if (r.measured > r.estimate.nanoseconds * speed || r.measured > quick_nanoseconds * speed) {
            r.measured = std::min(r.measured, least_draw(*layout, 3));
        }
    } else {
        r.measured = child_draw(path, size, cap);
        if (r.measured >= 0 && r.measured < quick_nanoseconds * speed) {
            for (int i = 0; i < 2; i++) {
                const double again = child_draw(path, size, cap);
                r.measured = again < 0 ? r.measured : std::min(r.measured, again);
            }
        }
    }
    return r;
}

std::vector<std::string> lines_of(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

int survey(const std::string &list) {
    warm_up();
    const double speed = machine_speed();
    std::fprintf(stderr, "speed %.3f\n", speed);
    for (const std::string &path : lines_of(list)) {
        const std::string svg = read_text(path);
        for (const size_asked size : sizes) {
            const view_result r = probe_view(path, svg, size, speed, 5e9 * speed);
            std::printf("%s\t%d\t%d\t%d\t%.0f\t%.0f\t%.0f\n", path.c_str(), size.width, size.height, r.state,
                r.estimate.nanoseconds, r.estimate.bytes, r.measured);
            std::fflush(stdout);
        }
    }
    return 0;
}

int check(const std::string &icons, const std::string &hard_list, std::size_t count, unsigned seed) {
    std::vector<std::string> all;
    for (const char *theme : themes) {
        const fs::path folder = fs::path(icons) / theme;
        if (!fs::is_directory(folder)) {
            std::fprintf(stderr, "the icon theme %s is missing: scripts/install_deps.sh installs it\n", folder.c_str());
            return 1;
        }
        for (const auto &entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && !entry.is_symlink() && entry.path().extension() == ".svg") {
                all.push_back(fs::relative(entry.path(), icons).string());
            }
        }
    }
    std::sort(all.begin(), all.end());
    const std::vector<std::string> hard = lines_of(hard_list);
    const std::set<std::string> hard_set(hard.begin(), hard.end());
    std::vector<std::string> rest;
    std::copy_if(all.begin(), all.end(), std::back_inserter(rest), [&](const std::string &p) { return !hard_set.count(p); });
    std::mt19937 random(seed);
    std::shuffle(rest.begin(), rest.end(), random);
    rest.resize(std::min(rest.size(), count));
    std::vector<std::string> sample = hard;
    sample.insert(sample.end(), rest.begin(), rest.end());

    warm_up();
    const double speed = machine_speed();
    std::printf("this machine takes %.2f times the time the prices were measured in\n", speed);
    std::size_t views = 0, refused = 0, failures = 0, missing = 0;
    double worst_ratio = 0;
    std::string worst;
    for (const std::string &relative : sample) {
        const std::string path = icons + "/" + relative;
        if (!fs::is_regular_file(path)) {
            std::printf("missing: %s\n", relative.c_str());
            missing++;
            continue;
        }
        const std::string svg = read_text(path);
        for (const size_asked size : sizes) {
            const view_result r = probe_view(path, svg, size, speed, 2 * quick_nanoseconds * speed);
            views++;
            if (r.state == 1) {
                const double ratio = r.measured / (r.estimate.nanoseconds * speed);
                if (ratio > worst_ratio) {
                    worst_ratio = ratio;
                    worst = relative + " at " + std::to_string(size.width) + "x" + std::to_string(size.height);
                }
                if (ratio > estimate_margin) {
                    std::printf("FAIL admitted past its estimate: %s at %dx%d: %.1f ms drawn, %.1f ms estimated\n",
                        relative.c_str(), size.width, size.height, r.measured / 1e6, r.estimate.nanoseconds / 1e6);
                    failures++;
                }
            } else {
                refused++;
                if (r.measured >= 0 && r.measured < quick_nanoseconds * speed) {
                    std::printf("FAIL refused though quick: %s at %dx%d (%s): %.1f ms drawn, %.1f ms estimated\n",
                        relative.c_str(), size.width, size.height, r.state == 0 ? "unread" : "past the budget",
                        r.measured / 1e6, r.estimate.nanoseconds / 1e6);
                    failures++;
                }
            }
        }
    }
    std::printf("%zu documents, %zu views, %zu refused, %zu missing; the dearest beside its estimate: %s at %.3f\n",
        sample.size(), views, refused, missing, worst.c_str(), worst_ratio);
    std::printf("%zu failed\n", failures);
    return failures == 0 && missing == 0 ? 0 : 1;
}

// What librsvg alone spends on the text as it stands, drawn in a viewport of the output's size:
// for a document the cost model cannot read.
double plain_draw(const std::string &svg, size_asked size) {
    const double start = work_nanoseconds();
    RsvgHandle *handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(svg.data()), svg.size(), nullptr);
    if (handle) {
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
        cairo_t *cr = cairo_create(surface);
        const RsvgRectangle viewport{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
        rsvg_handle_render_document(handle, cr, &viewport, nullptr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        g_object_unref(handle);
    }
    return work_nanoseconds() - start;
}

int draw_one(const std::string &path, std::int32_t width, std::int32_t height) {
    warm_up();
    const std::string svg = read_text(path);
    const auto layout = service::lay_out_svg_icon(svg, {width, height}, width, height);
    std::printf("%.0f\n", layout ? timed_draw(*layout) : plain_draw(svg, {width, height}));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // The renderer's filters run on one thread, so that the work measured is the work done and
    // no thread waits on the machine's other work for its share.
    setenv("RAYON_NUM_THREADS", "1", 1);
    self_path = fs::canonical("/proc/self/exe").string();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "survey") {
        return survey(args[1]);
    }
    if (args.size() == 5 && args[0] == "check") {
        return check(args[1], args[2], std::stoul(args[3]), static_cast<unsigned>(std::stoul(args[4])));
    }
    if (args.size() == 4 && args[0] == "draw") {
        return draw_one(args[1], std::stoi(args[2]), std::stoi(args[3]));
    }
    const bool asked = args.size() == 1 && (args[0] == "-h" || args[0] == "--help");
    std::fprintf(asked ? stdout : stderr,
        "usage: icon_corpus_probe survey LIST | check ICONS HARD N SEED | draw FILE W H\n"
        "  survey LIST         estimate and draw every document LIST names at the icon sizes\n"
        "  check ICONS HARD N SEED\n"
        "                      draw the documents in HARD and N others chosen by SEED from ICONS,\n"
        "                      failing when an admitted view outruns its estimate or a cheap one\n"
        "                      is refused\n"
        "  draw FILE W H       print the processor time of one draw, in nanoseconds\n");
    return asked ? 0 : 2;
}
