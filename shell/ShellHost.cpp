#include "ShellHost.h"

#include "Notice.h"
#include "TelDrive.h"

void ShellHost::WaitCpuBelow(int factor, int pauseMs) { ::WaitCpuBelow(factor, pauseMs); }

int ShellHost::LinesCount() {
    TagTelDrive* d = drive.load();
    return d ? d->linesCount : 0;
}

void ShellHost::RequestExit(int code) {
    EngineHost::RequestExit(code);
    exitRequested = true;
}

void ShellHost::ShowErrorBox(const std::string& caption, const std::string& text) {
    EngineHost::ShowErrorBox(caption, text);
    plat::ShowNotice(text, caption);
}
