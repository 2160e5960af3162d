#include "EmptyState.h"

#include "ServiceTexts.h"

namespace tovra::EmptyState {

Kind kind(const Facts& facts) {
    if (facts.visibleCount > 0) return Kind::none;
    if (facts.isScanning && !facts.hasLastScan) return Kind::scanning;
    if (facts.focus && facts.focusedCount == 0) return Kind::focusEmpty;
    if (!facts.search.isEmpty()) return Kind::noMatch;
    if (facts.developmentOnly && facts.visibleCount < facts.focusedCount) return Kind::onlyHidden;
    return Kind::nothingListening;
}

Shown shown(const Facts& facts) {
    using ServiceTexts::translated;
    Shown out;
    out.kind = kind(facts);
    switch (out.kind) {
        case Kind::none:
            break;
        case Kind::scanning:
            out.title = translated("Scanning ports\u2026");
            break;
        case Kind::focusEmpty:
            out.hasAction = true;
            if (facts.focus->kind == ViewFocus::Kind::process) {
                out.title = translated("Nothing listening under PID %1").arg(facts.focus->pid);
                out.detail = translated("Neither this process nor anything it started has open TCP ports.");
            } else {
                out.title = translated("Nothing listening in %1")
                                .arg(ServiceTexts::outside(ServiceTexts::folderName(facts.focus->path).toStdString()));
                out.detail = translated("No process in this folder has open TCP ports.");
            }
            break;
        case Kind::noMatch:
            out.title = translated("No results for \u201C%1\u201D").arg(facts.search);
            out.detail = translated("Search by port, process or project.");
            break;
        case Kind::onlyHidden:
            out.hasAction = true;
            out.title = translated("No development servers");
            out.detail = translated("%1 other processes are listening: system services and apps.")
                             .arg(facts.focusedCount - facts.visibleCount);
            break;
        case Kind::nothingListening:
            out.title = translated("Nothing listening");
            out.detail = translated("No process has open TCP ports.");
            break;
    }
    return out;
}

}  // namespace tovra::EmptyState
