#pragma once

// How web pages are drawn on screen. Qt WebEngine composes its pages with OpenGL; on an
// X server without a usable OpenGL (Xvfb, many virtual machines and remote desktops)
// its views stay blank. There Qt Quick's software renderer draws them instead.

#include <string_view>

namespace ledra::webengine {

// Whether an OpenGL renderer string names a software rasteriser (llvmpipe, softpipe,
// swrast, SwiftShader, the generic Mesa/Microsoft software renderers).
bool isSoftwareOpenGLRenderer(std::string_view renderer);

// On the X11 (xcb) platform: when no OpenGL context can be made current, or its renderer
// is a software rasteriser, switches Qt Quick to its software backend, so that web views
// show their pages. A backend chosen by the user (QT_QUICK_BACKEND, QSG_RHI_BACKEND) and
// other platforms are left alone. Call once the QApplication exists and before the first
// web view or page; returns whether the software backend was chosen.
bool useSoftwareWebRenderingWithoutOpenGL();

} // namespace ledra::webengine
