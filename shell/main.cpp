// Program entry: a single instance per title, started from its own folder with HbTelRun.cfg and
// SipCfg.ini. The main window builds the line manager, the line monitor and the remote monitor
// server and loads every listed line on a thread of its own. SIGTERM, SIGINT, the Quit event,
// "Exit(" and the Exit menu take the one exit path: every flow's quit handler runs, the lines
// close, the libraries stop in order and the program returns 0. SIGHUP reloads the flows as the
// Reload menu item does. Without a display the window runs on Qt's offscreen platform, on the
// same code path.
#include "CommandGlobals.h"
#include "DesktopOpen.h"
#include "EngineText.h"
#include "FolderCheck.h"
#include "FormPos.h"
#include "LineGrid.h"
#include "MainWindow.h"
#include "Notice.h"
#include "ProgramLog.h"
#include "QtNotices.h"
#include "HttpIntake.h"
#include "RunCfg.h"
#include "ProgramCommands.h"
#include "ShellHost.h"
#include "SingleInstance.h"
#include "StartChecks.h"
#include "SipCard.h"
#include "SipCfg.h"
#include "Clock.h"
#include "SipAccounts.h"
#include "TermText.h"
#include "TextConv.h"
#include "Thread.h"

#include <QApplication>
#include <QMessageBox>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// Changes to the folder of the program file.
void EnterProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) std::filesystem::current_path(exe.parent_path(), ec);
}

// Logs, reports, the lines' output and recordings named without a folder land in the run folder;
// when it cannot be written they would all be lost without a word.
void WarnUnwritableRunFolder() {
    const std::string why = plat::FolderWriteProblem(".");
    if (why.empty()) return;
    std::error_code ec;
    const std::string here = plat::Utf8ToGbk(std::filesystem::current_path(ec).string());
    const std::string msg = "The run folder " + here + " cannot be written (" + why +
                            "): logs, reports and recordings written there are lost.";
    LogMsgAlways(msg.c_str());
    plat::ShowNotice(msg, "Harbrook System");
}

}  // namespace

int main(int argc, char** argv) {
    if (const int end = CommandLineAction(argc, argv); end >= 0) return end;
    // The terminal's charset, read before any thread starts; what reaches stdout and stderr is
    // converted to it.
    plat::TerminalCharset();
    // The objects the commands share, in their fixed order, before anything can use them.
    InitCommandGlobals();
    // Signals reach the window thread's poll only, never a line thread (threads inherit the mask).
    sigset_t stopSignals, reloadSignals, blocked;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigemptyset(&reloadSignals);
    sigaddset(&reloadSignals, SIGHUP);
    sigorset(&blocked, &stopSignals, &reloadSignals);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    // The window position store is read from the start folder.
    TagMapCfg formPos("FormPos.dat");
    formPos.Load();
    ReadCfgFile("HbTelRun.cfg", &g_runCfg);
    const bool titled = !g_runCfg.formTitle.empty();
    const std::string lockName = titled ? g_runCfg.formTitle : "HbTel from Harbrook";
    const std::string showName = titled ? g_runCfg.showEventName : "HbTel Show";
    const std::string quitName = titled ? g_runCfg.quitEventName : "HbTel Quit";

    // No display: the offscreen platform. A display that cannot be reached falls back to it too.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", HasDesktopDisplay() ? "xcb;offscreen" : "offscreen", 1);
    RouteQtNotices();

    plat::InstanceLock instance;
    if (!instance.Acquire(lockName)) {
        // On a display the notice is a box the user closes; the running copy shows its window after.
        std::unique_ptr<QApplication> boxApp;
        if (HasDesktopDisplay()) {
            boxApp = std::make_unique<QApplication>(argc, argv);
            if (QApplication::platformName() != "offscreen")
                plat::SetNoticeSink([](const std::string& text, const std::string& caption) {
                    QMessageBox::critical(nullptr, Ui(caption), Ui(text));
                });
        }
        plat::ShowNotice(GbkText("程序已经启动！"), GbkText("Harbrook自动语音系统平台"));
        plat::SetNoticeSink(nullptr);
        plat::NamedEvent::Set(showName);
        plat::SleepMs(130);
        return -1;
    }
    plat::NamedEvent quitEvent, showEvent;
    quitEvent.Create(quitName);
    showEvent.Create(showName);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromUtf8("Harbrook语音系统 运行平台"));

    EnterProgramFolder();
    ReadCfgFile("HbTelRun.cfg", &g_runCfg);
    ReadSipCfg("SipCfg.ini", SipCfg(), &SipAccounts());
    HttpIntake::SetPendingBodyCap(int64_t(g_runCfg.httpPendingBodyMb) << 20);
    OpenProgramLog(g_runCfg.logFile, static_cast<uint32_t>(g_runCfg.logSize), g_runCfg.isImmediateLog != 0,
                   g_runCfg.isWriteLog);
    FlushQtNotices();
    LogMsgAlwaysF("System Start... (Qt platform %s)", QApplication::platformName().toUtf8().constData());
    if (!CheckSettingsFiles()) {
        CloseProgramLog();
        return 1;
    }

    ShellHost host;
    SetEngineHost(&host);
    if (!InstallProgramCommands()) return 1;
    int rc;
    {
        MainWindow window(host, formPos, ShellEvents{&showEvent, &quitEvent, &stopSignals, &reloadSignals});
        WarnUnwritableRunFolder();   // once the window can show it too
        const bool ok = window.Create();
        RawLog(ok ? "InitSystem() OK." : "InitSystem() failed.");
        if (g_runCfg.isShowForm || !ok) window.show();
        // Without a line manager the window stays with the message until it is closed (or a
        // signal arrives); on the offscreen platform nobody could close it, so the program ends.
        if (ok || QApplication::platformName() != "offscreen") app.exec();
        rc = ok ? window.ExitCode() : 1;
    }
    SetEngineHost(nullptr);
    // Every line has ended: the shared objects go in the reverse order, while the log is open.
    FreeCommandGlobals();
    RawLog("delete _logFp ...");
    CloseProgramLog();   // its last line is "System Closed."
    return rc;
}
