// A synthetic busy developer machine: N idle processes, each holding D descriptors of the kinds dev servers hold
// (files, pipes, Unix sockets, idle TCP sockets, event and epoll descriptors), L of them also listening on TCP
// over every address family the scan must tell apart. Prints "ready <processes> <listeners>" once all are in
// place, then holds them until standard input closes or a signal arrives, and takes every child with it.
//
//   tovra-scan-load <processes> <descriptors> <listeners>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The address families a listener cycles through; "dual" is 0.0.0.0 and [::] (IPV6_V6ONLY) on one port.
constexpr const char* families[] = {"127.0.0.1", "::1", "0.0.0.0", "::", "::ffff:127.0.0.1", "dual"};

int listenOn(const char* host, int port) {
    const bool v6 = std::strchr(host, ':') != nullptr;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    if (v6 && std::strcmp(host, "::") == 0) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, host, &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host, &in4->sin_addr);
        length = sizeof *in4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int portOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

bool openListener(int index) {
    const char* family = families[index % (sizeof families / sizeof *families)];
    if (std::strcmp(family, "dual") != 0) return listenOn(family, 0) >= 0;
    // The IPv4 wildcard's port may be taken on IPv6 already: try a few.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int v4 = listenOn("0.0.0.0", 0);
        if (v4 < 0) return false;
        if (listenOn("::", portOf(v4)) >= 0) return true;
        ::close(v4);
    }
    return false;
}

// Opens `count` descriptors in a fixed mix; stops early only when the system refuses more.
void openDescriptors(int count, const std::vector<std::string>& files) {
    int opened = 0;
    int epoll = -1;
    for (int kind = 0; opened < count; kind = (kind + 1) % 10) {
        int made = 0;
        if (kind < 3) {  // source files and modules, as a dev server's watcher keeps them
            made = ::open(files[static_cast<std::size_t>(opened) % files.size()].c_str(), O_RDONLY | O_CLOEXEC) >= 0;
        } else if (kind < 5) {  // pipes to children and loggers
            int ends[2];
            made = ::pipe2(ends, O_CLOEXEC) == 0 ? 2 : 0;
        } else if (kind < 8) {  // Unix sockets to language servers, databases, IPC
            int ends[2];
            made = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0 ? 2 : 0;
        } else if (kind == 8) {  // an unbound TCP socket: a socket inode that never listens
            made = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0) >= 0;
        } else {  // event loops
            made = (epoll < 0 ? (epoll = ::epoll_create1(EPOLL_CLOEXEC)) : ::eventfd(0, EFD_CLOEXEC)) >= 0;
        }
        if (made == 0) return;
        opened += made;
    }
}

[[noreturn]] void child(int listener, int descriptors, bool listens, const std::vector<std::string>& files, int ready,
                        pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    openDescriptors(descriptors, files);
    const char mark = !listens ? 'n' : openListener(listener) ? 'l' : 'x';
    if (::write(ready, &mark, 1) != 1) ::_exit(1);
    ::close(ready);
    for (;;) ::pause();
}

void makeFiles(const std::string& root, std::vector<std::string>& files) {
    const std::string deep = root + "/node_modules/.pnpm/left-pad@1.3.0/node_modules/left-pad";
    std::string path;
    for (const char* part : {"/node_modules", "/.pnpm", "/left-pad@1.3.0", "/node_modules", "/left-pad"}) {
        path += part;
        ::mkdir((root + path).c_str(), 0755);
    }
    ::mkdir((root + "/src").c_str(), 0755);
    for (int i = 0; i < 16; ++i) {
        const std::string file =
            (i % 2 ? deep + "/lib" + std::to_string(i) + ".js" : root + "/src/component" + std::to_string(i) + ".tsx");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        files.push_back(file);
    }
}

void removeFiles(const std::string& root, const std::vector<std::string>& files) {
    for (const auto& file : files) ::unlink(file.c_str());
    const std::string deep = root + "/node_modules/.pnpm/left-pad@1.3.0/node_modules/left-pad";
    for (const std::string& directory :
         {deep, root + "/node_modules/.pnpm/left-pad@1.3.0/node_modules", root + "/node_modules/.pnpm/left-pad@1.3.0",
          root + "/node_modules/.pnpm", root + "/node_modules", root + "/src", root}) {
        ::rmdir(directory.c_str());
    }
}

volatile sig_atomic_t stopping = 0;
void stop(int) {
    stopping = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: tovra-scan-load <processes> <descriptors> <listeners>\n", stderr);
        return 64;
    }
    const int processes = std::atoi(argv[1]);
    const int descriptors = std::atoi(argv[2]);
    const int listeners = std::atoi(argv[3]);
    if (processes <= 0 || descriptors < 0 || listeners < 0 || listeners > processes) {
        std::fputs("tovra-scan-load: need processes > 0 and 0 <= listeners <= processes\n", stderr);
        return 64;
    }

    char pattern[] = "/tmp/tovra-scan-load-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("tovra-scan-load: mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    std::vector<std::string> files;
    makeFiles(root, files);

    struct sigaction action {};
    action.sa_handler = stop;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return 1;
    const pid_t self = ::getpid();
    std::vector<pid_t> children;
    children.reserve(static_cast<std::size_t>(processes));
    int failed = 0;
    for (int i = 0; i < processes && !stopping; ++i) {
        // Listeners spread evenly over the processes, not bunched at the start of the pid range.
        const long before = (static_cast<long>(i) * listeners) / processes;
        const long after = (static_cast<long>(i + 1) * listeners) / processes;
        const bool listens = after != before;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            child(static_cast<int>(before), descriptors, listens, files, ready[1], self);
        }
        if (pid < 0) {
            ++failed;
            break;
        }
        children.push_back(pid);
    }
    ::close(ready[1]);

    int started = 0;
    int listening = 0;
    while (started < static_cast<int>(children.size()) && !stopping) {
        char marks[256];
        const auto got = ::read(ready[0], marks, sizeof marks);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) listening += marks[i] == 'l' ? 1 : 0;
        started += static_cast<int>(got);
    }
    ::close(ready[0]);
    if (failed == 0 && started == processes && listening == listeners && !stopping) {
        std::printf("ready %d %d\n", started, listening);
        std::fflush(stdout);
        // Held until the driver goes away: standard input closes with it, however it ends.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        while (!stopping) {
            if (::poll(&input, 1, 1000) > 0) {
                char byte;
                if (::read(STDIN_FILENO, &byte, 1) <= 0) break;
            }
        }
    } else {
        std::fprintf(stderr, "tovra-scan-load: started %d of %d processes, %d of %d listeners\n", started, processes,
                     listening, listeners);
    }

    for (pid_t pid : children) ::kill(pid, SIGKILL);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    removeFiles(root, files);
    return failed == 0 && started == processes && listening == listeners ? 0 : 1;
}
