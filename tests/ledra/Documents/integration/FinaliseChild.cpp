// The child of the finalisation-under-kill test: a restarted program on the test's
// folder. It runs the start-up archive pass, then finalises every draft in turn
// (render, archive, export, graph), printing each id as it is done. Usage:
//   LedraFinaliseChild <folder>
#include "FinaliseRun.h"

#include "SarvoGraph/Sarvo.h"
#include "Storage/InvoiceStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace ledra;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: LedraFinaliseChild <folder>\n");
        return 2;
    }
    const testing::FinaliseRunFolder folder{.root = argv[1]};
    graph::SarvoContainer::setOverrideURL(folder.container());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication application(argc, argv);
    app::AppModel model(folder.modelOptions());

    int status = 0;
    auto run = [&]() -> QCoro::Task<> {
        co_await model.archiveMissingDocuments();
        for (const InvoiceRecord& draft : InvoiceStore(model.db()).fetchAll(InvoiceState::draft)) {
            co_await model.finalize(QString::fromStdString(draft.id));
            std::printf("%s %s\n", draft.id.c_str(), model.lastError().value_or("ok").toStdString().c_str());
            std::fflush(stdout);
        }
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, [&]() {
        auto task = run();
        (void)task;
    });
    status = QCoreApplication::exec();
    model.waitForBackgroundWork();
    return status;
}
