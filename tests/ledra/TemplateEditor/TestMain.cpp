// Widget tests that also render with Qt WebEngine, which needs shared OpenGL
// contexts set before the application exists.
#include "Support/WidgetTestSupport.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return ledra::test::runWidgetTests(argc, argv);
}
