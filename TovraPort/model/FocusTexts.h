// The focus bar's texts for a focus on a folder or on a process tree. Pure functions.
#pragma once

#include <string>

#include <QString>

#include "ViewFocus.h"

namespace tovra::FocusTexts {

// "/" or the folder's last component; empty for a process focus.
QString name(const ViewFocus& focus);
// The folder with the home folder written "~"; empty for a process focus.
QString pathText(const ViewFocus& focus, const std::string& home);
// "Only PID <pid> and the processes it started" / "Only processes in <name>"
QString description(const ViewFocus& focus);

}  // namespace tovra::FocusTexts
