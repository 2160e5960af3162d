#include "RenderBackend.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tovra::RenderBackend {

bool isSoftwareRasterizer(const QString& glRenderer) {
    static const char* const names[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swr"};
    const QString lower = glRenderer.toLower();
    for (const char* name : names) {
        if (lower.contains(QLatin1String(name))) return true;
    }
    return false;
}

namespace {

// A GPU the kernel drives shows as a DRM node (or NVIDIA's own control device). Without one, OpenGL can
// only be rasterised on the CPU, and asking it (which starts its worker threads) is not needed.
bool hasGraphicsDevice() {
    if (QFileInfo::exists(QStringLiteral("/dev/nvidiactl"))) return true;
    return !QDir(QStringLiteral("/dev/dri"))
                .entryList({QStringLiteral("card*"), QStringLiteral("renderD*")},
                           QDir::System | QDir::Files | QDir::AllEntries)
                .isEmpty();
}

}  // namespace

bool chooseForThisMachine() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return false;
    // Platforms without windows on a screen have nothing to gain.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) return false;

    if (!hasGraphicsDevice()) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const bool software = renderer && isSoftwareRasterizer(QString::fromLatin1(renderer));
    context.doneCurrent();
    if (software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return software;
}

}  // namespace tovra::RenderBackend
