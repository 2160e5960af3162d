#include "FocusTexts.h"

#include "ServiceTexts.h"

namespace tovra::FocusTexts {

QString name(const ViewFocus& focus) {
    return focus.kind == ViewFocus::Kind::folder
               ? ServiceTexts::outside(ServiceTexts::folderName(focus.path).toStdString())
               : QString();
}

QString pathText(const ViewFocus& focus, const std::string& home) {
    return focus.kind == ViewFocus::Kind::folder
               ? ServiceTexts::outside(ServiceTexts::homeAbbreviated(focus.path, home).toStdString())
               : QString();
}

QString description(const ViewFocus& focus) {
    if (focus.kind == ViewFocus::Kind::process)
        return ServiceTexts::translated("Only PID %1 and the processes it started").arg(focus.pid);
    return ServiceTexts::translated("Only processes in %1").arg(name(focus));
}

}  // namespace tovra::FocusTexts
