#include "support/PrivateDisplay.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

PrivateDisplay::PrivateDisplay()
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return;
    }
    if (child == 0) {
        close(pipeFds[0]);
        // The server goes with the test, however the test ends.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(127);
        const std::string fd = std::to_string(pipeFds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(pipeFds[0]);
    if (number.empty()) {
        fprintf(stderr, "PrivateDisplay: Xvfb did not start; using the shared display\n");
        waitpid(child, nullptr, 0);
        return;
    }
    server_ = child;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("XAUTHORITY");
}

PrivateDisplay::~PrivateDisplay()
{
    if (server_ > 0) {
        // A server that does not end on SIGTERM within a few seconds is
        // killed, so the test never hangs on its way out.
        kill(server_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(server_, nullptr, WNOHANG) == server_)
                return;
            usleep(50 * 1000);
        }
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
    }
}
