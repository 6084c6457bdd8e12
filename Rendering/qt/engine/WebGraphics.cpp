/*
 * Decides once, at start-up, whether Qt Quick must draw web pages in software. On xcb it probes
 * for an OpenGL context and reads its renderer string; when there is none or it is a software
 * rasteriser, it switches Qt Quick's graphics API.
 */
#include "WebGraphics.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace ledra::webengine {

bool isSoftwareOpenGLRenderer(std::string_view renderer) {
    // Lower-cased first so that matching ignores case: "LLVMpipe" becomes "llvmpipe" and matches.
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::array<std::string_view, 6> software = {
        "llvmpipe", "softpipe", "swrast", "swiftshader", "software rasterizer", "gdi generic"};
    return std::any_of(software.begin(), software.end(),
                       [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

namespace {

// Whether an OpenGL context can be made current on this display with a renderer that
// is not a software rasteriser.
bool hasHardwareOpenGL() {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    // A surface that failed to create, or a context that cannot be made current on it, counts as
    // no hardware OpenGL.
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // A null renderer string also counts as software.
    const bool hardware = renderer != nullptr && !isSoftwareOpenGLRenderer(renderer);
    context.doneCurrent();
    return hardware;
}

} // namespace

bool useSoftwareWebRenderingWithoutOpenGL() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    // A backend the user chose through either variable is kept, even without hardware OpenGL.
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return false;
    if (hasHardwareOpenGL()) return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}

} // namespace ledra::webengine
