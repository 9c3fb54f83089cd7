// Program entry: a single instance per title, started from its own folder with HbTelRun.cfg and
// SipCfg.ini. It builds the line manager, loads every listed line on a thread of its own, and
// waits for SIGTERM, SIGINT, the Quit event or "Exit(" to take the one exit path: every flow's
// quit handler runs, the lines close, the libraries stop in order and the program returns 0.
#include "Clock.h"
#include "EngineText.h"
#include "LineCommands.h"
#include "Notice.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "ServiceCommands.h"
#include "ShellHost.h"
#include "SingleInstance.h"
#include "SipAccounts.h"
#include "SipCard.h"
#include "TelDrive.h"
#include "TextConv.h"
#include "Thread.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

// Changes to the folder of the program file.
void EnterProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) std::filesystem::current_path(exe.parent_path(), ec);
}

// Blocks until a stop arrives: SIGTERM, SIGINT, the Quit event or an exit request.
void WaitForStop(const sigset_t& signals, plat::NamedEvent& quit, plat::NamedEvent& show, ShellHost& host) {
    timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig > 0) {
            RawLog(sig == SIGTERM ? "SIGTERM" : "SIGINT");
            return;
        }
        if (quit.Wait(0)) {
            RawLog("Quit event");
            return;
        }
        if (host.exitRequested.load()) {
            RawLog("WMHbSysQuit()!");
            return;
        }
        if (show.Wait(0)) LogMsgAlways("Show requested (no window)");
    }
}

}  // namespace

int main() {
    // Signals reach the main loop only, never a line thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ReadCfgFile("HbTelRun.cfg", &g_runCfg);
    const bool titled = !g_runCfg.formTitle.empty();
    const std::string lockName = titled ? g_runCfg.formTitle : "HbTel from Harbrook";
    const std::string showName = titled ? g_runCfg.showEventName : "HbTel Show";
    const std::string quitName = titled ? g_runCfg.quitEventName : "HbTel Quit";

    plat::InstanceLock instance;
    if (!instance.Acquire(lockName)) {
        plat::ShowNotice(GbkText("程序已经启动！"), GbkText("Harbrook自动语音系统平台"));
        plat::NamedEvent::Set(showName);
        plat::SleepMs(130);
        return -1;
    }
    plat::NamedEvent quitEvent, showEvent;
    quitEvent.Create(quitName);
    showEvent.Create(showName);

    EnterProgramFolder();
    ReadCfgFile("HbTelRun.cfg", &g_runCfg);
    ReadSipCfg("SipCfg.ini", SipCfg(), &SipAccounts());
    OpenProgramLog(g_runCfg.logFile, static_cast<uint32_t>(g_runCfg.logSize), g_runCfg.isImmediateLog != 0,
                   g_runCfg.isWriteLog);
    LogMsgAlways("System Start...");

    ShellHost host;
    SetEngineHost(&host);
    BindLineCommands();
    BindServiceCommands();
    auto drive = std::make_unique<TagTelDrive>("HbTelRun.cfg", &g_runCfg);
    if (drive->status < 0) {
        int status = drive->status;
        drive.reset();
        plat::SleepMs(600);
        char msg[80];
        std::snprintf(msg, sizeof msg, "Initialize failed. return : %d", status);
        LogMsgAlways(msg);
        plat::ShowNotice(msg, "Harbrook System");
        SetEngineHost(nullptr);
        CloseProgramLog();
        return 1;
    }
    host.drive = drive.get();
    {
        int o, in, vir, ip;
        int total = drive->CountLinesByType(&o, &in, &vir, &ip);
        LogMsgAlwaysF("Lines:%d: Ex:%d, In:%d, Vir:%d, Ip:%d", total, o, in, vir, ip);
    }
    plat::Thread mainRun;
    TagTelDrive* d = drive.get();
    mainRun.Start(
        [d] {
            LogMsg("MainRunThread()...");
            d->Run("HbTelRun.cfg");
        },
        plat::kStackLine);
    RawLog("Create : MainRunThread..");
    RawLog("InitSystem() OK.");

    WaitForStop(signals, quitEvent, showEvent, host);

    // The exit path.
    RawLog("isCloseing = true;");
    drive->Abort();
    mainRun.Join();
    RawLog("delete pTelDrive;");
    host.drive = nullptr;
    drive.reset();
    plat::SleepMs(150);
    SetEngineHost(nullptr);
    RawLog("delete _logFp ...");
    LogMsgAlways("System Closed.");
    CloseProgramLog();
    RawLog("Close Ok.");
    return 0;
}
