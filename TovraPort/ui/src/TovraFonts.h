// The fonts that ship with the window, registered for this process only at start.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcTovraFonts)

namespace tovra::TovraFonts {

// Base names of the font files (without ".ttf") in the asset folder's "fonts" folder, in registration
// order. Comes from assets/fonts.tsv, the one list the build copies from as well.
const QStringList& files();

// Registers every file of files() under `assetFolder`/fonts; returns the base names that failed, in the
// order of files(). A file whose fonts are already registered in this process counts as registered.
QStringList registerFrom(const QString& assetFolder);

// Registers, and logs the one error message when anything failed. Returns the failed names.
QStringList registerAndReport(const QString& assetFolder);

}  // namespace tovra::TovraFonts
