// Reads the launched-processes file a sibling tool writes, and tells who launched each scanned process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovra/Records.h"

namespace tovra::ProvenanceReader {

struct Record {
    std::int32_t pid = 0;
    std::int64_t startSeconds = 0;
    std::optional<std::int64_t> startMicroseconds;
    Provenance provenance;

    bool operator==(const Record&) const = default;
};

inline constexpr std::size_t maxFileBytes = 1048576;
inline constexpr std::size_t maxEntries = 4096;

// <home>/Library/Application Support/Tovra/launched-processes.json
std::string defaultURL();
std::string defaultURL(const std::string& home);

// The file's bytes when it is a regular file of the real user, writable by nobody else, not empty and at
// most 1 MiB; nothing otherwise. Checks are made on the opened descriptor, never on the path.
std::optional<std::string> readOwnedFile(const std::string& path);

// The accepted entries in file order; anything unreadable gives an empty list, a bad entry only itself.
std::vector<Record> parse(std::string_view bytes);

// Attaches to every process with an identity the first record matching its pid and start time.
void annotate(std::vector<ServiceProcess>& services, const std::vector<Record>& records);

// What a scan's caller reads: the default file, parsed, or no records.
std::vector<Record> readDefault();

}  // namespace tovra::ProvenanceReader
