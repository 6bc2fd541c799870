#include "app/ProgramNotices.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>

namespace zor {

StderrNotices& ProgramNotices() {
    static StderrNotices* notices = [] {
        auto* made = new StderrNotices();
        InstallStandardError(made);
        return made;
    }();
    return *notices;
}

void TellAndFinish(const std::string& line) {
    ProgramNotices().Tell(line);
    ProgramNotices().Finish(StderrNotices::kFinishMs);
}

void RouteQtMessages() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        const std::string line = message.toStdString();
        if (type == QtFatalMsg) {
            // Qt aborts next: this line may wait, nothing runs afterwards.
            std::fprintf(stderr, "%s\n", line.c_str());
            return;
        }
        ProgramNotices().Tell(line);
    });
}

}  // namespace zor
