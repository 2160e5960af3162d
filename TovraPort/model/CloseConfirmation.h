// The close confirmation: the process the user asked to close, captured when the dialog opens, so that its
// texts and the identity the signal goes to stay those of that process whatever rescans find meanwhile.
// Every button ends the dialog.
#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QStringList>

#include "tovra/ProcessControl.h"
#include "tovra/Records.h"

namespace tovra {

class CloseConfirmation {
  public:
    enum class Action { group, terminate, forceQuit, cancel };

    // What a button sent, for the sound and the rescan that follow.
    struct Attempt {
        ProcessControl::Outcome outcome;
        bool force = false;
    };

    void begin(const ServiceProcess& target) { target_ = target; }
    // Ends the dialog; the attempt made, or nothing when nothing was sent
    // (cancelled, no dialog open, or a group without a pinned leader).
    std::optional<Attempt> finish(Action action);
    // The same, signalling through the handle the list holds on the process where it holds one.
    std::optional<Attempt> finish(Action action, const ProcessHandles::HeldProcesses& held);

    bool isOpen() const { return target_.has_value(); }
    const std::optional<ServiceProcess>& target() const { return target_; }
    // Whether the dialog offers to close the supervising runner's whole group.
    bool offersGroup() const;
    // Whether the dialog offers to stop the service unit the process runs in.
    bool offersUnitStop() const;
    QString title() const;
    QString message(const std::string& home) const;
    // The message split as the dialog draws it: the paragraphs it wraps, then the member tree it draws one
    // line per member (empty without a known runner).
    QString messageBeforeTree(const std::string& home) const;
    QStringList treeLines() const;

  private:
    std::optional<ServiceProcess> target_;
};

}  // namespace tovra
