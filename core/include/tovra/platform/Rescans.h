// Each system implements this: the scans of a window that looks at the machine again every few seconds,
// reading again only what can have changed since the last one. Whatever a rescan reads, its records are those
// a full scan would give at the same moment; where a system cannot tell what changed, it reads everything.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "tovra/ScanSources.h"

namespace tovra::NativeSources {

class Rescans {
  public:
    // How the last scan read the machine.
    struct Step {
        bool fullWalk = false;            // it read the descriptors of every process
        std::size_t processes = 0;        // processes /proc listed
        std::size_t descriptorWalks = 0;  // processes whose descriptors it read, all of them
    };

    // A full walk at least every `fullWalkEvery`, and whenever the sockets show a listener the rest cannot
    // explain.
    explicit Rescans(std::chrono::milliseconds fullWalkEvery = std::chrono::minutes(2));
    ~Rescans();
    Rescans(const Rescans&) = delete;
    Rescans& operator=(const Rescans&) = delete;

    // The sources of the next scan, as NativeSources::make() gives them (without the engines), answering from
    // what the scans before learned. The sources of one scan are used before the next scan's are made; a
    // failed scan (a shortage) teaches nothing.
    ScanSources next();

    Step lastStep() const;

    // What the scans learned, as each system keeps it.
    struct Memory;

  private:
    std::shared_ptr<Memory> memory_;
};

}  // namespace tovra::NativeSources
