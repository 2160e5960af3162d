// The launched-processes file, written by another program: every accepted record within its bounds (pid at
// least 2, seconds above 0, microseconds 0 to 999999, cleaned agent of 1 to 40 scalars and session of 1 to 128,
// a project that is a clean absolute path of at most 1024 bytes or none), records in file order from the first
// 4096 entries of a schema-1 document; and annotation attaching the first record that matches pid and start.
#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "tovra/ProvenanceReader.h"
#include "tovra/UntrustedText.h"

using namespace tovra;

namespace {

void checkRecord(const ProvenanceReader::Record& record) {
    FUZZ_CHECK(record.pid >= 2);
    FUZZ_CHECK(record.startSeconds > 0);
    if (record.startMicroseconds) FUZZ_CHECK(*record.startMicroseconds >= 0 && *record.startMicroseconds <= 999999);
    fuzz::checkCleaned(record.provenance.agent, 40);
    fuzz::checkCleaned(record.provenance.sessionID, 128);
    if (const auto& project = record.provenance.project) {
        FUZZ_CHECK(!project->empty() && project->front() == '/');
        FUZZ_CHECK(project->size() <= 1024);
        fuzz::checkCleaned(*project, 1024);
        FUZZ_CHECK(UntrustedText::sanitized(*project, 1024) == *project);
    }
}

// Each record comes from its own entry, later than the one before, with that entry's pid.
void checkFileOrder(std::string_view bytes, const std::vector<ProvenanceReader::Record>& records) {
    const auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    FUZZ_CHECK(!document.is_discarded() && document.is_object());
    FUZZ_CHECK(document.contains("schema") && document["schema"].is_number() && document["schema"] == 1);
    const auto& entries = document.at("processes");
    FUZZ_CHECK(entries.is_array());
    std::size_t next = 0;
    const std::size_t looked = std::min<std::size_t>(entries.size(), ProvenanceReader::maxEntries);
    for (const auto& record : records) {
        while (next < looked && !(entries[next].is_object() && entries[next].contains("pid") &&
                                  entries[next]["pid"].is_number() && entries[next]["pid"] == record.pid)) {
            ++next;
        }
        FUZZ_CHECK(next < looked);
        ++next;
    }
}

void checkAnnotation(const std::vector<ProvenanceReader::Record>& records, std::int64_t microseconds) {
    std::vector<ServiceProcess> services;
    for (const auto& record : records) {
        ServiceProcess service{.pid = record.pid};
        service.identity =
            ProcessIdentity{record.pid, record.startSeconds, record.startMicroseconds.value_or(microseconds), "x"};
        services.push_back(service);
    }
    services.push_back(ServiceProcess{.pid = records.empty() ? 2 : records.front().pid});  // no identity
    const auto before = services;
    ProvenanceReader::annotate(services, records);
    for (std::size_t i = 0; i < services.size(); ++i) {
        const auto& service = services[i];
        if (!service.identity) {
            FUZZ_CHECK(service == before[i]);
            continue;
        }
        std::optional<Provenance> expected;
        for (const auto& record : records) {
            if (record.pid == service.identity->pid && record.startSeconds == service.identity->startSeconds &&
                (!record.startMicroseconds || *record.startMicroseconds == service.identity->startMicroseconds)) {
                expected = record.provenance;
                break;
            }
        }
        FUZZ_CHECK(expected.has_value());
        FUZZ_CHECK(service.provenance == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::text(data, size);
    const auto records = ProvenanceReader::parse(bytes);
    FUZZ_CHECK(records.size() <= ProvenanceReader::maxEntries);
    for (const auto& record : records) checkRecord(record);
    if (!records.empty()) checkFileOrder(bytes, records);
    checkAnnotation(records, size % 1000000);
    return 0;
}
