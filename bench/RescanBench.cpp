// The CPU of the window's scans on whatever the machine holds now (bench/rescan-bench starts the load): a full
// scan, a rescan where nothing changed, and a rescan after one new listener in a new process, in alternating
// rounds, as medians. CPU is this process's, all threads, from CLOCK_PROCESS_CPUTIME_ID; the new listener is a
// child forked before the rescan is timed.
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tovra/LiveScanner.h"
#include "tovra/platform/Rescans.h"

namespace {

double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A child listening on a loopback port of its own, once it says so.
pid_t newListener() {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 8) != 0) {
            ::_exit(1);
        }
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool up = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!up && child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

template <typename Scan>
double timed(Scan&& scan, std::size_t& listed) {
    const double before = cpuSeconds();
    const auto result = scan();
    const double used = cpuSeconds() - before;
    listed = result.processes.size();
    return used;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tovra;
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string_view(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::vector<ProvenanceReader::Record> provenance;
    LiveScanner full(LiveScanner::Rescans::everything);
    LiveScanner rescans(LiveScanner::Rescans::changed);
    std::size_t listed = 0;
    // Warm-up: the first rescan walks everything, as the window's first scan does.
    full.scanAll(provenance);
    rescans.scanAll(provenance);
    rescans.scanAll(provenance);

    std::vector<double> fullCPU, unchangedCPU, newListenerCPU;
    int fullWalks = 0;
    std::vector<double> walks;
    std::size_t fullListed = 0, unchangedListed = 0, newListed = 0;
    for (int round = 0; round < rounds; ++round) {
        fullCPU.push_back(timed([&] { return full.scanAll(provenance); }, fullListed));
        unchangedCPU.push_back(timed([&] { return rescans.scanAll(provenance); }, unchangedListed));
        if (const auto step = rescans.lastStep(); step && step->fullWalk) ++fullWalks;
        if (const auto step = rescans.lastStep()) walks.push_back(step->descriptorWalks);
        const pid_t child = newListener();
        if (child < 0) {
            std::fputs("tovra-rescan-bench: could not start a listener\n", stderr);
            return 1;
        }
        newListenerCPU.push_back(timed([&] { return rescans.scanAll(provenance); }, newListed));
        if (const auto step = rescans.lastStep(); step && step->fullWalk) ++fullWalks;
        if (const auto step = rescans.lastStep()) walks.push_back(step->descriptorWalks);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The closed listener is seen by the next rescan, outside the timed ones.
        rescans.scanAll(provenance);
    }
    (void)listed;
    const double f = median(fullCPU), u = median(unchangedCPU), n = median(newListenerCPU);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    std::printf("cores: %ld online, %d usable by this run\n", ::sysconf(_SC_NPROCESSORS_ONLN), usable);
    std::printf("rounds: %d (full scan, unchanged rescan, rescan after a new listener in a new process)\n", rounds);
    std::printf("  full scan                       CPU %8.2f ms   (%zu listening processes)\n", f * 1000, fullListed);
    std::printf("  rescan, nothing changed         CPU %8.2f ms   (%zu)\n", u * 1000, unchangedListed);
    std::printf("  rescan, one new listener        CPU %8.2f ms   (%zu)\n", n * 1000, newListed);
    std::printf("  timed rescans that walked every process: %d of %d; processes walked, median %.0f\n", fullWalks,
                2 * rounds, median(walks));
    const bool unchangedOK = u <= 0.05 * f;
    const bool newOK = n <= 0.15 * f;
    std::printf("  unchanged / full                %7.3f   (target <= 0.05: %s)\n", u / f,
                unchangedOK ? "ok" : "MISSED");
    std::printf("  new listener / full             %7.3f   (target <= 0.15: %s)\n", n / f, newOK ? "ok" : "MISSED");
    return unchangedOK && newOK ? 0 : 1;
}
