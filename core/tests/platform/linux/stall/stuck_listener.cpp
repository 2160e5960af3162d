// A listening process whose /proc reads of its memory block, the way a process faulting on a hung network or
// FUSE mount makes them block: it maps a file from a FUSE filesystem that never answers a read, faults the
// mapping in on one thread while another asks for a new mapping. The fault holds the address-space lock, the
// waiting mapping call queues a writer behind it, and every reader of that lock (/proc/<pid>/cmdline,
// environ, maps) then waits for as long as the filesystem stays silent.
//
// Needs root and /dev/fuse. Speaks the FUSE protocol itself (no libfuse): INIT, LOOKUP, GETATTR, OPEN and the
// calls around them are answered; READ never is.
//
// Usage: stuck_listener <empty folder to mount on> [--on-signal]
// With --on-signal it prints "listening <port> <server pid>" first and stalls only on SIGUSR1. Prints "ready <listening
// port> <pid of the filesystem's server>" once the stall is in place, or "error ..." and exits 2. Kill the server to
// let the stall go (the kernel then fails the read), and this process last.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t fileNode = 2;
constexpr std::uint64_t fileSize = 1 << 20;
constexpr const char* fileName = "data";

int fail(const char* what) {
    std::printf("error %s: %s\n", what, std::strerror(errno));
    std::fflush(stdout);
    return 2;
}

fuse_attr attributes(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.nlink = 1;
    if (node == FUSE_ROOT_ID) {
        attr.mode = S_IFDIR | 0755;
        attr.nlink = 2;
    } else {
        attr.mode = S_IFREG | 0444;
        attr.size = fileSize;
        attr.blocks = fileSize / 512;
    }
    attr.blksize = 4096;
    return attr;
}

void reply(int fuse, std::uint64_t unique, int error, const void* body, std::size_t size) {
    std::vector<char> message(sizeof(fuse_out_header) + (error == 0 ? size : 0));
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(message.size());
    header.error = -error;
    header.unique = unique;
    std::memcpy(message.data(), &header, sizeof header);
    if (error == 0 && size > 0) std::memcpy(message.data() + sizeof header, body, size);
    (void)!::write(fuse, message.data(), message.size());
}

// The filesystem's server: one file, whose pages are never delivered.
[[noreturn]] void serve(int fuse) {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
    for (;;) {
        const auto got = ::read(fuse, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN)) continue;
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) ::_exit(0);  // unmounted
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof in);
        const char* body = buffer.data() + sizeof in;
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                std::memcpy(&init, body, sizeof init);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = init.minor < FUSE_KERNEL_MINOR_VERSION ? init.minor : FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = init.max_readahead;
                out.max_write = 4096;
                out.max_background = 16;
                out.congestion_threshold = 12;
                reply(fuse, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP: {
                if (in.nodeid != FUSE_ROOT_ID || std::strcmp(body, fileName) != 0) {
                    reply(fuse, in.unique, ENOENT, nullptr, 0);
                    break;
                }
                fuse_entry_out out{};
                out.nodeid = fileNode;
                out.generation = 1;
                out.entry_valid = 3600;
                out.attr_valid = 3600;
                out.attr = attributes(fileNode);
                reply(fuse, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr_valid = 3600;
                out.attr = attributes(in.nodeid);
                reply(fuse, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                out.fh = 1;
                reply(fuse, in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READ:
                break;  // never answered: this is the hang
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;  // no reply expected (an interrupt of the read is ignored too)
            case FUSE_FLUSH:
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_ACCESS:
                reply(fuse, in.unique, 0, nullptr, 0);
                break;
            default:
                reply(fuse, in.unique, ENOSYS, nullptr, 0);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool onSignal = argc == 3 && std::strcmp(argv[2], "--on-signal") == 0;
    if (argc != 2 && !onSignal) {
        std::printf("error usage: stuck_listener <folder> [--on-signal]\n");
        return 2;
    }
    // Blocked in every thread, so that only the wait below takes it.
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
    const std::string folder = argv[1];
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) return fail("open /dev/fuse");
    const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("tovra-stuck", folder.c_str(), "fuse.tovra-stuck", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return fail("mount");
    }
    const pid_t server = ::fork();
    if (server < 0) return fail("fork");
    if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        serve(fuse);
    }
    ::close(fuse);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail("listen");
    }

    const int file = ::open((folder + "/" + fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return fail("open the file");
    void* mapped = ::mmap(nullptr, fileSize, PROT_READ, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED) return fail("mmap the file");

    // Once the stall is in place this process must not map memory again (a thread's stack, a buffer of stdio),
    // or it would wait on its own lock: both threads and the output buffer are made first.
    static char output[256];
    std::setvbuf(stdout, output, _IOFBF, sizeof output);
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;
    auto waitFor = [&](int wanted) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return step >= wanted; });
    };
    auto advance = [&] {
        {
            std::lock_guard lock(mutex);
            ++step;
        }
        changed.notify_all();
    };
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) return fail("open /proc/self/mem");
    // The fault waits for a page the server never sends. Taken through /proc/self/mem, as a debugger or a core
    // dumper would, it holds the address-space lock while it waits (a plain touch of the page lets the lock go
    // during the I/O)...
    std::thread fault([&] {
        waitFor(1);
        char byte = 0;
        (void)!::pread(memory, &byte, 1, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(mapped)));
    });
    // ...and a writer of that lock queues behind it, so every later reader of it queues too.
    std::thread writer([&] {
        waitFor(2);
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    });
    fault.detach();
    writer.detach();
    if (onSignal) {
        std::printf("listening %d %d\n", ntohs(address.sin_port), server);
        std::fflush(stdout);
        int got = 0;
        ::sigwait(&wanted, &got);
    }
    advance();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    advance();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::printf("ready %d %d\n", ntohs(address.sin_port), server);
    std::fflush(stdout);
    for (;;) ::pause();
}
