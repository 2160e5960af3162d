// What the window shows instead of an empty list, and why: the first rule that holds, in a fixed order
// (still scanning for the first time, an empty focus, a search without match, everything hidden by the
// development filter, nothing at all). Pure functions of the facts below.
#pragma once

#include <optional>

#include <QString>

#include "ViewFocus.h"

namespace tovra::EmptyState {

enum class Kind { none, scanning, focusEmpty, noMatch, onlyHidden, nothingListening };

struct Facts {
    int visibleCount = 0;
    int focusedCount = 0;  // the processes the focus lets through, before filter and search
    bool isScanning = false;
    bool hasLastScan = false;
    std::optional<ViewFocus> focus;
    QString search;
    bool developmentOnly = true;
};

struct Shown {
    Kind kind = Kind::none;
    QString title;
    QString detail;
    bool hasAction = false;  // "Show all" for hidden processes, "Clear focus" for an empty focus

    bool operator==(const Shown&) const = default;
};

Kind kind(const Facts& facts);
Shown shown(const Facts& facts);

}  // namespace tovra::EmptyState
