// Start-up times of the program: from exec to its main window being mapped on the X
// display, and from exec to its event loop running (the first moment its single-instance
// server answers: a connection made, a byte sent and its sending side closed, and the server
// closing it from its slot).
// Each round starts the program, measures, then ends it with SIGTERM.
//
// Usage: startup_timer [--rounds N] [--width W --height H] PROGRAM [ARGS...]
// Needs DISPLAY and XDG_RUNTIME_DIR as the program gets them. bench/startup_bench.py runs
// it in the test rig (the program broadcasts discovery as it starts).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

long windowPid(Display* display, Window window)
{
    static const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success && data && count == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// Ignores X errors about windows that vanished between the event and the question.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

struct Round
{
    double shown = -1;
    double loop = -1;
};

class Knock
{
public:
    explicit Knock(std::string path) : path(std::move(path)) {}
    ~Knock() { closeSocket(); }

    // Advances the knock; true once the server closed a connection it had accepted.
    bool step()
    {
        if (fd < 0) {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                closeSocket();
                return false;
            }
            // A later start writes its argument and closes: the server logs the hand-over and
            // closes its end once this one's sending side is closed.
            const char byte = 'b';
            if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || ::shutdown(fd, SHUT_WR) != 0) {
                closeSocket();
                return false;
            }
        }
        char buffer[16];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            closeSocket();
            return true;
        }
        return false;
    }

    int descriptor() const { return fd; }

private:
    void closeSocket()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    std::string path;
    int fd = -1;
};

Round measure(Display* display, char** argv, const std::string& socketPath, int width, int height)
{
    Round round;
    const double start = nowMs();
    const pid_t child = fork();
    if (child == 0) {
        // The program's own output would only mix with the figures.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    Knock knock(socketPath);
    const int xfd = ConnectionNumber(display);
    while (round.shown < 0 || round.loop < 0) {
        if (nowMs() - start > 30000 || waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "startup_timer: the program did not come up\n");
            std::exit(1);
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify || round.shown >= 0)
                continue;
            XWindowAttributes attributes;
            if (windowPid(display, event.xmap.window) == child
                && XGetWindowAttributes(display, event.xmap.window, &attributes)
                && attributes.width == width && attributes.height == height)
                round.shown = nowMs() - start;
        }
        if (round.loop < 0 && knock.step())
            round.loop = nowMs() - start;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {knock.descriptor(), POLLIN, 0}};
        ::poll(fds, knock.descriptor() >= 0 ? 2 : 1, 1);
    }
    ::kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    return round;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void summary(const char* what, const std::vector<double>& values)
{
    std::printf("%-28s median %7.1f ms  min %7.1f  max %7.1f  (%zu rounds)\n", what, median(values),
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                values.size());
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 11;
    int width = 860;
    int height = 640;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i += 2) {
        if (i + 1 >= argc)
            break;
        const std::string option = argv[i];
        if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (option == "--width")
            width = std::atoi(argv[i + 1]);
        else if (option == "--height")
            height = std::atoi(argv[i + 1]);
        else
            break;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (i >= argc || rounds < 1 || !runtime) {
        std::fprintf(stderr, "usage: startup_timer [--rounds N] [--width W --height H] PROGRAM [ARGS...]\n"
                             "(DISPLAY and XDG_RUNTIME_DIR as the program gets them)\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_timer: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    std::string program = argv[i];
    const std::string socketPath = std::string(runtime) + "/" + program.substr(program.rfind('/') + 1);
    std::vector<double> shown;
    std::vector<double> loop;
    for (int r = 0; r < rounds; ++r) {
        const Round round = measure(display, argv + i, socketPath, width, height);
        std::printf("round %2d: window shown %7.1f ms, event loop running %7.1f ms\n", r + 1, round.shown, round.loop);
        std::fflush(stdout);
        shown.push_back(round.shown);
        loop.push_back(round.loop);
    }
    summary("exec -> main window shown:", shown);
    summary("exec -> event loop running:", loop);
    XCloseDisplay(display);
    return 0;
}
