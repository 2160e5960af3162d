#include "Tool.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Version.h"
#include "tovra/PortScanner.h"

namespace tovra::Tool {
namespace {

constexpr std::string_view prefix = "tovra-port: ";

int fail(const std::string& message, Output& output) {
    output.standardError = std::string(prefix) + message + "\n\n" + usage() + "\n";
    return usageError;
}

bool occurs(const std::vector<std::string>& arguments, std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

int report(const std::vector<std::string>& arguments, const Environment& environment, Output& output) {
    // The moment is taken first, so that the report never claims a time after anything it describes.
    const std::chrono::system_clock::time_point scannedAt = environment.now();
    const std::vector<ProvenanceReader::Record> records = environment.readProvenance();
    const ScanResult result = environment.scan(records);
    // A thinner list would read as processes that are not listening: no report at all instead.
    if (result.failure) {
        output.standardError = std::string(prefix) + "the scan failed: " + std::strerror(result.failure->error) + "\n";
        return scanFailed;
    }
    const ScanReport scan(result, scannedAt, environment.version, occurs(arguments, "--commands"));
    return finishReport(scan.json(), output);
}

}  // namespace

const std::string& usage() {
    static const std::string text =
        "usage: tovra-port --json [--commands]\n"
        "\n"
        "  --json       print the processes listening on TCP ports, as JSON\n"
        "  --commands   include each process's full command line; it may hold secrets\n"
        "  --version    print the version\n"
        "  --help       print this help";
    return text;
}

const std::set<std::string, std::less<>>& known() {
    static const std::set<std::string, std::less<>> options{"--json", "--commands", "--version", "--help", "-h"};
    return options;
}

Environment realEnvironment(std::string version) {
    return Environment{
        std::move(version),
        [] { return std::chrono::system_clock::now(); },
        [] { return ProvenanceReader::readDefault(); },
        [](const std::vector<ProvenanceReader::Record>& records) { return PortScanner::scanAll(records); },
    };
}

int run(const std::vector<std::string>& arguments, const Environment& environment, Output& output) {
    for (const std::string& argument : arguments) {
        if (!known().contains(argument)) return fail("unknown option " + argument, output);
    }
    if (occurs(arguments, "--help") || occurs(arguments, "-h")) {
        output.standardOutput = usage() + "\n";
        return success;
    }
    if (occurs(arguments, "--version")) {
        output.standardOutput = "tovra-port " + environment.version + "\n";
        return success;
    }
    if (occurs(arguments, "--json")) return report(arguments, environment, output);
    return fail("nothing to do", output);
}

int run(const std::vector<std::string>& arguments, Output& output) {
    return run(arguments, realEnvironment(Version::resolve()), output);
}

int finishReport(const ScanReport::Encoded& encoded, Output& output) {
    if (const auto* error = std::get_if<ScanReport::EncodingError>(&encoded)) {
        output.standardError = std::string(prefix) + "could not encode the scan: " + error->description + "\n";
        return encodingFailed;
    }
    output.standardOutput = std::get<std::string>(encoded) + "\n";
    return success;
}

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A stream someone else left non-blocking: wait until it takes more instead of spinning.
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        return written < 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace tovra::Tool
