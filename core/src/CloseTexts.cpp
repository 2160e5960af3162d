#include "tovra/CloseTexts.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tovra/UntrustedText.h"

namespace tovra::CloseTexts {

std::string_view tagText(TerminationSafety safety) {
    switch (safety) {
        case TerminationSafety::safe:
            return "safe";
        case TerminationSafety::caution:
            return "take care";
        case TerminationSafety::risky:
            return "don't close";
        case TerminationSafety::unknown:
            break;
    }
    return "unclassified";
}

std::string_view explanation(TerminationSafety safety) {
    switch (safety) {
        case TerminationSafety::safe:
            return "A development server: it comes back up without losing anything.";
        case TerminationSafety::caution:
            return "May hold data or containers in memory. Close it with SIGTERM, not forced.";
        case TerminationSafety::risky:
            return "Not a development server: it may belong to the system or hold unsaved work.";
        case TerminationSafety::unknown:
            break;
    }
    return "This process is not recognized. Check the command before closing it.";
}

std::string provenanceDescription(const Provenance& provenance) {
    std::string description = "Launched by " + provenance.agent;
    if (provenance.project) description += " in " + lastPathComponent(*provenance.project);
    description += ".";
    if (provenance.sessionEnded) description += " Its session has ended, so nothing is watching this process.";
    return description;
}

std::string startedBy(const SupervisedGroup& group) {
    return "Started by " + abbreviated(group.leader.commandLine) +
           ", which may start it again if only this process closes.";
}

std::string tree(const SupervisedGroup& group) {
    constexpr std::size_t shown = 8;
    std::string lines;
    for (std::size_t i = 0; i < std::min(shown, group.members.size()); ++i) {
        const SupervisedGroup::Member& member = group.members[i];
        if (i > 0) lines += '\n';
        lines.append(static_cast<std::size_t>(4 * std::max<std::int64_t>(0, member.depth - 1)), ' ');
        if (member.depth != 0) lines += "\u2514 ";
        lines += abbreviated(member.process.commandLine);
        lines += "  \u00B7  PID " + std::to_string(member.process.pid);
    }
    if (group.members.size() > shown) lines += "\n+" + std::to_string(group.members.size() - shown) + " more";
    return lines;
}

std::string abbreviated(std::string_view text) {
    const std::string valid = UntrustedText::validUTF8(text);
    const auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    UErrorCode status = U_ZERO_ERROR;
    // Boundaries of user-perceived characters, so an accent or an emoji is never cut in half.
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) return valid;
    characters->setText(unicode);
    std::vector<int32_t> boundaries;
    for (int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next())
        boundaries.push_back(at);
    const std::size_t count = boundaries.size();
    if (count < 57) return valid;
    std::string head;
    std::string tail;
    unicode.tempSubStringBetween(0, boundaries[26]).toUTF8String(head);
    unicode.tempSubString(boundaries[count - 28]).toUTF8String(tail);
    return head + "\u2026" + tail;
}

bool hasKnownSupervisorLeader(const ServiceProcess& service) {
    return service.supervisor && service.supervisor->leaderIdentity;
}

std::string lastPathComponent(std::string_view path) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
    const std::size_t slash = path.rfind('/', end);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(path.substr(begin, end + 1 - begin));
}

}  // namespace tovra::CloseTexts
