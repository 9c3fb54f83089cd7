// The program's main window: the clock, start time, line and call counts, the remote monitor's
// connection count, the line grid, menus and popup menu, the tray icon (minimising instead of
// hiding where no tray host exists, so the window can always be brought back), the About box,
// the window position store and the display timer. It also builds the system (line manager,
// line monitor, remote monitor server, the loading thread) and runs the one exit path.
#pragma once
#include "DebugPanel.h"
#include "FormPos.h"
#include "LineGrid.h"
#include "RemoteMonitor.h"
#include "ShellHost.h"
#include "SingleInstance.h"
#include "Thread.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <memory>

class TagTelDrive;

struct ShellEvents {
    plat::NamedEvent* show = nullptr;
    plat::NamedEvent* quit = nullptr;
    const sigset_t* stopSignals = nullptr;    // SIGTERM and SIGINT, blocked in every thread
    const sigset_t* reloadSignals = nullptr;  // SIGHUP, blocked in every thread
};

class MainWindow : public QMainWindow {
public:
    MainWindow(ShellHost& host, TagMapCfg& formPos, ShellEvents events);
    ~MainWindow() override;

    // Builds the system; false when the line manager failed (the window stays with the message).
    bool Create();
    // The exit path; the event loop ends after it.
    void ExitPath();
    int ExitCode() const { return exitCode_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void BuildWidgets();
    void BuildMenus();
    void SetLanguageCaptions();
    void LoadPost();
    void SavePost();
    void DisplayTick();
    void PollStops();
    void SetTrayState(bool normal);
    void ShowConnCount(int count);
    void ShowNoticeBox(const std::string& text, const std::string& caption);
    void OpenWindow();
    void ToggleStatusArea();
    // The reload of every flow, asked by the menu or by SIGHUP (why goes to the log).
    void Reload(const char* why);
    void HangupSelected();
    int SelectedLine() const;
    TagTelBasic* DebugFlowOf(int line) const;
    void DebugCmd(void (DebugPanel::*cmd)());
    void About();
    QAction* Act(QMenu* menu, const char* name, shelltext::Item item, std::function<void()> fn);

    ShellHost& host_;
    TagMapCfg& formPos_;
    ShellEvents events_;
    bool english_;
    int exitCode_ = 0;
    std::unique_ptr<TagTelDrive> drive_;
    std::unique_ptr<TagMonitor> monitor_;
    std::unique_ptr<TagRemoteCtrl> remote_;
    std::unique_ptr<DriveStatusSource> source_;
    std::unique_ptr<LineGridModel> model_;
    plat::Thread mainRun_;
    std::atomic<bool> loaded_{false};   // the first run of the lines has ended
    bool statusShown_ = true;
    // Without a display: when the first run's loads end with no flow compiled (every flow
    // failed, or no line list loads a line) the program ends non-zero, so that whoever started
    // it sees the start failed.
    bool watchLoads_ = false;
    bool loadsSettled_ = false;  // the first run's loads have ended (the ready line is out)
    int prevAlarms_ = 0;

    QWidget* statusArea_ = nullptr;
    QLabel *verLab_ = nullptr, *linePanel_ = nullptr, *countPanel_ = nullptr, *infoPanel_ = nullptr,
           *timerPanel_ = nullptr, *monConnPanel_ = nullptr;
    QTableView* grid_ = nullptr;
    QSplitter* splitter1_ = nullptr;
    DebugPanel* debug_ = nullptr;
    QMenu* popup_ = nullptr;
    QMenu* debugMenu_ = nullptr;
    QAction *statusAct_ = nullptr, *openDebugAct_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QIcon normalIcon_, alarmIcon_;
    QTimer dispTimer_;
    // What ends or reloads the program wakes the window thread through these (it polls none of
    // them): the stop signals, SIGHUP (listened to once the first run has ended, the signal
    // waits pending until then), the quit event and the host's wake (an exit request, the end
    // of the first run).
    int stopSigFd_ = -1, hupSigFd_ = -1;
    QSocketNotifier *stopNote_ = nullptr, *hupNote_ = nullptr, *quitNote_ = nullptr, *wakeNote_ = nullptr;
    void WatchStops();
    void EndStopWatch();
};

