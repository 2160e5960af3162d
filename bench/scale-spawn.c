/* Puts a machine under load for bench/scale-listeners: `listeners` processes holding `sockets` listening TCP
 * sockets each (loopback and wildcard, IPv4 and IPv6, on ports the kernel picks), and `idle` processes that
 * only wait, every one of them holding `extra` more open descriptors. Prints "<pid> <port>" for every socket,
 * then "READY", and keeps them all until it is signalled; every child dies with it.
 *
 *   scale-spawn <listeners> <sockets> <idle> <extra>
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

static int openListener(int index) {
    const int kind = index % 4;
    const int family = kind < 2 ? AF_INET : AF_INET6;
    const int fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (family == AF_INET) {
        struct sockaddr_in address = {.sin_family = AF_INET};
        address.sin_addr.s_addr = htonl(kind == 0 ? INADDR_LOOPBACK : INADDR_ANY);
        if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0) return -1;
    } else {
        const int v6only = kind == 2;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        struct sockaddr_in6 address = {.sin6_family = AF_INET6};
        address.sin6_addr = kind == 2 ? in6addr_loopback : in6addr_any;
        if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0) return -1;
    }
    if (listen(fd, 16) != 0) return -1;
    return fd;
}

static int portOf(int fd) {
    struct sockaddr_storage address;
    socklen_t length = sizeof address;
    if (getsockname(fd, (struct sockaddr*)&address, &length) != 0) return -1;
    if (address.ss_family == AF_INET) return ntohs(((struct sockaddr_in*)&address)->sin_port);
    return ntohs(((struct sockaddr_in6*)&address)->sin6_port);
}

static void holdExtra(int extra) {
    for (int i = 0; i < extra; ++i) open("/dev/null", O_RDONLY);
}

/* A child: its sockets reported through `report` in one write each, then nothing but waiting. */
static void child(int sockets, int extra, int report, int first) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int i = 0; i < sockets; ++i) {
        const int fd = openListener(first + i);
        char line[64];
        const int n = snprintf(line, sizeof line, "%d %d\n", (int)getpid(), fd < 0 ? -1 : portOf(fd));
        if (write(report, line, (size_t)n) != n) _exit(1);
    }
    close(report);
    holdExtra(extra);
    for (;;) pause();
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: scale-spawn <listeners> <sockets> <idle> <extra>\n");
        return 64;
    }
    const int listeners = atoi(argv[1]), sockets = atoi(argv[2]), idle = atoi(argv[3]), extra = atoi(argv[4]);
    int report[2];
    if (pipe(report) != 0) return 71;
    signal(SIGTERM, SIG_DFL);
    for (int i = 0; i < listeners + idle; ++i) {
        const pid_t pid = fork();
        if (pid < 0) {
            fprintf(stderr, "scale-spawn: fork %d: %s\n", i, strerror(errno));
            return 71;
        }
        if (pid == 0) {
            if (i < listeners) child(sockets, extra, report[1], i * sockets);
            close(report[0]);
            close(report[1]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            holdExtra(extra);
            for (;;) pause();
        }
    }
    close(report[1]);
    /* Every listener's lines, then the end of the pipe once all of them have closed it. */
    FILE* in = fdopen(report[0], "r");
    char line[64];
    int lines = 0, failed = 0;
    while (lines < listeners * sockets && fgets(line, sizeof line, in)) {
        if (strstr(line, " -1")) ++failed;
        fputs(line, stdout);
        ++lines;
    }
    if (lines != listeners * sockets || failed) {
        fprintf(stderr, "scale-spawn: %d of %d sockets, %d failed\n", lines, listeners * sockets, failed);
        return 71;
    }
    puts("READY");
    fflush(stdout);
    for (;;) pause();
}
