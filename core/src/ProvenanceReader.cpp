/*
 * Loads records of which agent session launched which process from a JSON file in the home folder
 * and attaches them to services found elsewhere. readDefault chains the steps: readOwnedFile
 * checks and reads the file, then parse decodes and filters it into records. annotate is called
 * separately and matches those records to services by pid and start time. A file that fails a
 * check yields no records rather than an error, and a bad element is skipped on its own.
 */
#include "tovra/ProvenanceReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "tovra/FileDescriptor.h"
#include "tovra/ProcessServices.h"
#include "tovra/UntrustedText.h"

namespace tovra::ProvenanceReader {
namespace {

using Json = nlohmann::json;

// The decoding shapes of the file: each kind of object is read on its own, so one bad element never spoils
// the others.
struct StartTime {
    std::int64_t seconds = 0;
    std::optional<std::int64_t> microseconds;
};

// Holds values whose JSON types are right but whose contents are still unchecked; parse applies
// the limits on pid, time and text before it builds a Record.
struct Entry {
    std::int32_t pid = 0;
    StartTime startTime;
    std::string sessionId;
    std::string agent;
    std::optional<std::string> project;
    std::optional<bool> sessionEnded;
};

// An explicit JSON null is treated like an absent key, so optional fields may be written either
// way.
const Json* member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// A JSON number that is an integer in [min, max]; floats with a fractional part are not integers.
std::optional<std::int64_t> integer(const Json& value, std::int64_t min, std::int64_t max) {
    std::int64_t result = 0;
    // Tested before the signed case because the library also reports unsigned numbers as integers,
    // and a value above the signed maximum would not survive the conversion.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        result = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        result = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // The range test must come first: converting a double that does not fit in 64 bits is
        // undefined. Written as a negation, it also catches NaN. 12.0 passes as 12, while 12.5 is
        // refused.
        if (!(d >= -9.2e18 && d <= 9.2e18) || d != static_cast<double>(static_cast<std::int64_t>(d))) {
            return std::nullopt;
        }
        result = static_cast<std::int64_t>(d);
    } else {
        return std::nullopt;
    }
    if (result < min || result > max) return std::nullopt;
    return result;
}

constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

std::optional<StartTime> decodeStartTime(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json* seconds = member(value, "seconds");
    if (!seconds) return std::nullopt;
    auto secondsValue = integer(*seconds, int64Min, int64Max);
    if (!secondsValue) return std::nullopt;
    StartTime start{*secondsValue, std::nullopt};
    if (const Json* micro = member(value, "microseconds")) {
        start.microseconds = integer(*micro, int64Min, int64Max);
        // Microseconds may be missing, but a value of the wrong kind rejects the start time.
        // Otherwise a malformed entry would pass as one that matches on seconds alone.
        if (!start.microseconds) return std::nullopt;
    }
    return start;
}

// Four keys are required; project and sessionEnded may be absent, but one with the wrong type
// discards the entry. Other keys are ignored.
std::optional<Entry> decodeEntry(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json* pid = member(value, "pid");
    const Json* startTime = member(value, "startTime");
    const Json* sessionId = member(value, "sessionId");
    const Json* agent = member(value, "agent");
    if (!pid || !startTime || !sessionId || !agent || !sessionId->is_string() || !agent->is_string()) {
        return std::nullopt;
    }
    Entry entry;
    auto pidValue = integer(*pid, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    auto start = decodeStartTime(*startTime);
    if (!pidValue || !start) return std::nullopt;
    entry.pid = static_cast<std::int32_t>(*pidValue);
    entry.startTime = *start;
    entry.sessionId = sessionId->get<std::string>();
    entry.agent = agent->get<std::string>();
    if (const Json* project = member(value, "project")) {
        if (!project->is_string()) return std::nullopt;
        entry.project = project->get<std::string>();
    }
    if (const Json* ended = member(value, "sessionEnded")) {
        if (!ended->is_boolean()) return std::nullopt;
        entry.sessionEnded = ended->get<bool>();
    }
    return entry;
}

// Returns the path only if sanitising leaves it unchanged. A cleaned-up path could name a
// different folder, so it is dropped instead of repaired.
std::optional<std::string> absolutePath(const std::string& project) {
    if (project.empty() || project.front() != '/' || project.size() > 1024) return std::nullopt;
    auto cleaned = UntrustedText::sanitized(project, 1024);
    if (!cleaned || *cleaned != project) return std::nullopt;
    return project;
}

}  // namespace

std::string defaultURL(const std::string& home) {
    std::string path = home;
    if (path.empty() || path.back() != '/') path += '/';
    return path + "Library/Application Support/Tovra/launched-processes.json";
}

std::string defaultURL() {
    return defaultURL(ProcessServices::homeFolder());
}

std::optional<std::string> readOwnedFile(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
    // waiting for a writer if the path is a FIFO.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat status {};
    // Queries the open descriptor, not the path, so the checks apply to the very file that is read
    // below even if the name is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) return std::nullopt;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > maxFileBytes) {
        return std::nullopt;
    }
    // One byte more than the limit tells a file that grew after the check from one that is exactly at it.
    std::string bytes(maxFileBytes + 1, '\0');
    std::size_t total = 0;
    // A read may return fewer bytes than asked for, so the loop runs until end of file or a full
    // buffer, and retries when a signal interrupts it.
    while (total < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + total, bytes.size() - total);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        total += static_cast<std::size_t>(n);
    }
    if (total == 0 || total > maxFileBytes) return std::nullopt;
    bytes.resize(total);
    return bytes;
}

// Returns records in file order. Parsing runs with exceptions off, so malformed JSON arrives as a
// discarded value and gives an empty list.
std::vector<Record> parse(std::string_view bytes) {
    std::vector<Record> records;
    // The parser and the value it builds are iterative, so nesting depth cannot exhaust the stack.
    Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return records;
    const Json* schema = member(document, "schema");
    const Json* processes = member(document, "processes");
    if (!schema || !processes || !processes->is_array()) return records;
    auto schemaValue = integer(*schema, int64Min, int64Max);
    if (!schemaValue || *schemaValue != 1) return records;

    // The cap counts array elements, not accepted records: skipped elements use it up too.
    const std::size_t count = std::min(processes->size(), maxEntries);
    for (std::size_t i = 0; i < count; ++i) {
        auto entry = decodeEntry((*processes)[i]);
        if (!entry) continue;
        if (entry->pid < 2 || entry->startTime.seconds <= 0) continue;
        if (entry->startTime.microseconds &&
            (*entry->startTime.microseconds < 0 || *entry->startTime.microseconds > 999999)) {
            continue;
        }
        auto agent = UntrustedText::sanitized(entry->agent, 40);
        auto session = UntrustedText::sanitized(entry->sessionId, 128);
        if (!agent || !session) continue;
        Record record;
        record.pid = entry->pid;
        record.startSeconds = entry->startTime.seconds;
        record.startMicroseconds = entry->startTime.microseconds;
        record.provenance.agent = std::move(*agent);
        record.provenance.sessionID = std::move(*session);
        // An unusable project path costs only the project; the record itself stays.
        record.provenance.project = entry->project ? absolutePath(*entry->project) : std::nullopt;
        record.provenance.sessionEnded = entry->sessionEnded.value_or(false);
        records.push_back(std::move(record));
    }
    return records;
}

// The pid narrows the candidates and the start time decides, since a pid can be reused after its
// process ends. The map points into records, which must stay unchanged during the call.
void annotate(std::vector<ServiceProcess>& services, const std::vector<Record>& records) {
    if (records.empty()) return;
    std::unordered_map<std::int32_t, std::vector<const Record*>> byPID;
    for (const auto& record : records) byPID[record.pid].push_back(&record);
    for (auto& service : services) {
        if (!service.identity) continue;
        service.provenance.reset();
        auto group = byPID.find(service.identity->pid);
        if (group == byPID.end()) continue;
        for (const Record* record : group->second) {
            // A record without microseconds matches on whole seconds: 100 matches a start at 100 s
            // and 250000 µs, while 100 with 0 µs does not. The first match in file order wins.
            if (record->startSeconds == service.identity->startSeconds &&
                (!record->startMicroseconds || *record->startMicroseconds == service.identity->startMicroseconds)) {
                service.provenance = record->provenance;
                break;
            }
        }
    }
}

std::vector<Record> readDefault() {
    auto bytes = readOwnedFile(defaultURL());
    if (!bytes) return {};
    return parse(*bytes);
}

}  // namespace tovra::ProvenanceReader
