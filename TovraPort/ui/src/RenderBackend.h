// Which scene-graph backend draws the window. On a machine whose OpenGL is a software rasteriser (Mesa's
// llvmpipe or softpipe: virtual machines, remote sessions, no GPU), every animation frame re-renders the
// whole window on the CPU, and the live dot alone keeps a core busy. Qt's own software renderer repaints
// only what changed, so there the window draws with it instead (without the soft shadows, which it cannot
// draw). A backend the user chose through Qt's environment variables is left alone.
#pragma once

#include <QString>

namespace tovra::RenderBackend {

// True for the renderer names of software OpenGL implementations.
bool isSoftwareRasterizer(const QString& glRenderer);

// Selects the software scene graph when OpenGL would be rasterised on the CPU: no graphics device at all,
// or a software renderer behind the one there is (asked once). Call after the application object exists
// and before the first window is created. Returns whether it switched.
bool chooseForThisMachine();

}  // namespace tovra::RenderBackend
