// startup-to-window: starts a program and measures the time until its first
// top-level window is mapped on the X display, watching the root window for
// map events; then stops the program (SIGTERM) and waits for it.
//   bench_startup RUNS PROGRAM REFERENCE
// Runs both programs RUNS times, in pairs, each with a fresh home, and
// prints the median of each and their ratio:
//   BENCH startup-to-window <ms> ms vs bare-window=<ms>ms <ratio>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Milliseconds from the program's start to its first mapped top-level
// window; negative when none came within the time limit.
double timeToWindow(xcb_connection_t* connection, const std::string& program, const std::string& home)
{
    // Events left over from an earlier run are not this program's.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
        std::free(event);

    std::system(("rm -rf '" + home + "' && mkdir -p '" + home + "/runtime' && chmod 700 '" + home + "/runtime'").c_str());
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);

    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "startup-to-window: cannot start %s\n", program.c_str());
        return -1;
    }
    double elapsed = -1;
    const int fd = xcb_get_file_descriptor(connection);
    while (elapsed < 0 && Clock::now() - start < std::chrono::seconds(30)) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 100);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!map->override_redirect && elapsed < 0)
                    elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection))
            break;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_startup RUNS PROGRAM REFERENCE\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "startup-to-window: no X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const std::string home = std::string(std::getenv("BENCH_WORK") ? std::getenv("BENCH_WORK") : "/tmp") + "/startup-home";
    std::vector<double> program, reference;
    // One run of each first, not counted: the file cache is warm for both.
    timeToWindow(connection, argv[2], home);
    timeToWindow(connection, argv[3], home);
    for (int i = 0; i < runs; ++i) {
        // Each program starts first in every other pair: the one started
        // right after the other has quit shares the machine with that
        // one's last work (the X server freeing its resources, the bus
        // letting its names go).
        double a = 0;
        double b = 0;
        if (i % 2 == 0) {
            a = timeToWindow(connection, argv[2], home);
            b = timeToWindow(connection, argv[3], home);
        } else {
            b = timeToWindow(connection, argv[3], home);
            a = timeToWindow(connection, argv[2], home);
        }
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "startup-to-window: no window mapped within 30 s\n");
            return 1;
        }
        program.push_back(a);
        reference.push_back(b);
    }
    std::string detail;
    for (size_t i = 0; i < program.size(); ++i)
        detail += " " + std::to_string(int(program[i])) + "/" + std::to_string(int(reference[i]));
    std::fprintf(stderr, "startup-to-window: %d runs, Pelorin/bare ms:%s\n", runs, detail.c_str());
    const double ours = median(program);
    const double theirs = median(reference);
    std::printf("BENCH startup-to-window %.1f ms vs bare-window=%.1fms %.3f\n", ours, theirs, ours / theirs);
    std::fflush(stdout);
    xcb_disconnect(connection);
    return 0;
}
