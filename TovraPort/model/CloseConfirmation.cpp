#include "CloseConfirmation.h"

#include "ServiceTexts.h"

namespace tovra {

std::optional<CloseConfirmation::Attempt> CloseConfirmation::finish(Action action) {
    return finish(action, ProcessHandles::HeldProcesses());
}

std::optional<CloseConfirmation::Attempt> CloseConfirmation::finish(Action action,
                                                                    const ProcessHandles::HeldProcesses& held) {
    if (!target_) return std::nullopt;
    const ServiceProcess target = std::move(*target_);
    target_.reset();
    switch (action) {
        case Action::group:
            // The dialog offers no group button then; a group whose leader could not be pinned is never signalled.
            if (!ServiceTexts::hasKnownSupervisorLeader(target)) return std::nullopt;
            return Attempt{ProcessControl::terminateGroup(target.supervisor->leaderIdentity, target.identity, held),
                           false};
        case Action::terminate:
            return Attempt{ProcessControl::terminate(target.identity, false, held), false};
        case Action::forceQuit:
            return Attempt{ProcessControl::terminate(target.identity, true, held), true};
        case Action::cancel:
            break;
    }
    return std::nullopt;
}

bool CloseConfirmation::offersGroup() const {
    return target_ && ServiceTexts::hasKnownSupervisorLeader(*target_);
}

bool CloseConfirmation::offersUnitStop() const {
    return target_ && ServiceTexts::offersUnitStop(*target_);
}

QString CloseConfirmation::title() const {
    return ServiceTexts::killTitle(target_);
}

QString CloseConfirmation::message(const std::string& home) const {
    return target_ ? ServiceTexts::killMessage(*target_, home) : QString();
}

QString CloseConfirmation::messageBeforeTree(const std::string& home) const {
    return target_ ? ServiceTexts::killMessageBeforeTree(*target_, home) : QString();
}

QStringList CloseConfirmation::treeLines() const {
    if (!offersGroup()) return {};
    return ServiceTexts::treeLines(*target_->supervisor);
}

}  // namespace tovra
