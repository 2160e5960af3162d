// What the port catalog says of each listed process (its rating and whether it is a development server),
// worked out once per process and kept from one rescan to the next while its record stays the same but for
// its age. The catalog reads every process's name and command line; asked afresh for every process on every
// rescan, after every probe answer and for every probe slot that frees up, it was most of what a rescan cost
// the window's main thread. A plain value; the scanner model keeps one for the list it shows.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tovra/PortCatalog.h"
#include "tovra/Records.h"

namespace tovra {

// `service` without how long it has run (its own age and its supervisor's): two scans of an unchanged
// process differ only there, and only the texts that show an age read it.
ServiceProcess withoutAge(ServiceProcess service);
void stripAge(ServiceProcess& service);

class CatalogFacts {
  public:
    struct Facts {
        TerminationSafety safety = TerminationSafety::unknown;
        bool development = false;

        bool operator==(const Facts&) const = default;
    };

    // Brings the facts up to `services`, asking the catalog only about a process that is new or whose record
    // changed other than in its age; the processes not in `services` are forgotten. Returns the number of
    // processes the catalog was asked about.
    std::size_t update(const std::vector<ServiceProcess>& services);

    // The facts of `service`, a record (or a copy of one) of the last update: looked up by its pid, so it
    // costs nothing; a pid the last update did not have, or had more than once, is asked of the catalog now.
    Facts of(const ServiceProcess& service) const;
    // Names the record of `service` but for its age, as the last update saw it: the same number for as long as
    // that stays the same, in this object or any other, and another as soon as it changes. 0 for a pid the
    // last update did not have or had more than once.
    std::uint64_t revision(const ServiceProcess& service) const;

  private:
    struct Entry {
        ServiceProcess record;  // without its age
        Facts facts;
        std::uint64_t revision = 0;
        std::uint64_t generation = 0;  // the last update that listed it
    };
    static Facts asked(const ServiceProcess& service);

    std::unordered_map<std::int32_t, Entry> entries_;
    std::unordered_set<std::int32_t> repeated_;
    std::uint64_t generation_ = 0;
    ServiceProcess scratch_;
};

}  // namespace tovra
