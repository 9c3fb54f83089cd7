/*
 * Runs the main window from start to exit: it builds the widgets and menus, creates the line
 * drive, monitor, remote control, grid and debug panel, and then keeps the display current by
 * timer. Create must follow the constructor; until it has made the drive and monitor, the timer
 * only updates the clock and answers show requests. The lines run on a thread of their own, and
 * other threads reach the widgets through queued calls. Signals, events and menu items for leaving
 * all end in ExitPath, which takes the objects down in dependency order.
 */
#include "MainWindow.h"

#include "DesktopOpen.h"
#include "EngineText.h"
#include "LineCellTexts.h"
#include "Notice.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "SipCall.h"
#include "SipCard.h"
#include "SipCfg.h"
#include "TermText.h"
#include "TextConv.h"
#include "Clock.h"
#include "SysInfoCmds.h"
#include "TelDrive.h"

#include <QApplication>
#include <sys/signalfd.h>
#include <unistd.h>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

using shelltext::Item;

namespace {

// A plain square icon of one colour with a darker edge (tray and window).
QIcon SquareIcon(QColor fill) {
    QPixmap pm(32, 32);
    // A new pixmap has undefined content, so it is cleared before drawing; the corners outside the
    // rounded square stay transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setBrush(fill);
    p.setPen(QPen(fill.darker(180), 3));
    p.drawRoundedRect(2, 2, 28, 28, 6, 6);
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(9, 16, 23, 16);
    p.drawLine(16, 9, 16, 23);
    return QIcon(pm);
}

// The maker's addresses behind the logo, the brand word and the name line.
constexpr const char* kWebAddress = "https://www.harbrook.example/";
constexpr const char* kSupportAddress = "support@harbrook.example";
constexpr const char* kMakerLine = "Harbrook 2004-2026";

// The logo: a teal tile with a white handset arc and three keypad dots.
QPixmap LogoPixmap(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 102, 153));
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    p.setPen(QPen(Qt::white, size / 10.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock, so this
    // arc runs over the top from 20 to 160 degrees.
    p.drawArc(QRectF(size * 0.18, size * 0.2, size * 0.64, size * 0.5), 20 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The dots are centred at 0.3, 0.5 and 0.7 of the width.
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(size * (0.3 + 0.2 * i), size * 0.75), size / 14.0, size / 14.0);
    return pm;
}

// Runs a function when the watched widget is clicked, and shows the hand cursor over it.
class ClickOpens : public QObject {
public:
    // The watched widget becomes the parent and deletes this object, which is why callers create
    // it with new and keep no pointer.
    ClickOpens(QWidget* w, std::string target) : QObject(w), target_(std::move(target)) {
        w->setCursor(Qt::PointingHandCursor);
        w->setToolTip(QString::fromStdString(target_));
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) {
            LogMsgAlwaysF("Open on the desktop: %s", target_.c_str());
            OpenOnDesktop(target_);
            // The release is consumed here; other events go on to the widget.
            return true;
        }
        return QObject::eventFilter(o, e);
    }

private:
    std::string target_;
};

QLabel* LogoLabel(QWidget* parent, int size) {
    auto* l = new QLabel(parent);
    l->setObjectName("Image1");
    l->setPixmap(LogoPixmap(size));
    l->setFixedSize(size, size);
    return l;
}

QLabel* Panel(QWidget* parent, const char* name, int width) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    // A width of 0 sets no minimum and leaves the size to the layout.
    if (width > 0) l->setMinimumWidth(width);
    return l;
}

std::tm LocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Fills the caller's own tm, so threads do not share localtime's static buffer.
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

// Leaves the window usable before any line exists. The language is fixed here in english_, so
// captions built later do not follow a changed setting.
MainWindow::MainWindow(ShellHost& host, TagMapCfg& formPos, ShellEvents events)
    : host_(host), formPos_(formPos), events_(events), english_(g_runCfg.languageType == 1) {
    resize(1031, 573);
    setMinimumSize(490, 167);
    normalIcon_ = SquareIcon(QColor(0, 128, 0));
    alarmIcon_ = SquareIcon(QColor(255, 0, 0));
    setWindowIcon(normalIcon_);
    BuildWidgets();
    BuildMenus();
    // Notices raised by line or worker threads: a log line and a box that blocks no one.
    plat::SetNoticeSink([this](const std::string& text, const std::string& caption) {
        LogMsgAlways((caption + ": " + text).c_str());
        // The sink may run on any thread, and widgets belong to the window thread, so the box is
        // opened by a queued call that holds its own copies of both texts.
        QMetaObject::invokeMethod(this, [this, text, caption] { ShowNoticeBox(text, caption); }, Qt::QueuedConnection);
    });
    connect(&dispTimer_, &QTimer::timeout, this, [this] { DisplayTick(); });
    // One second is enough for the clock; Create restarts the timer with the configured interval.
    dispTimer_.start(1000);
    WatchStops();
}

MainWindow::~MainWindow() {
    // The sink captured this window, so it must not outlive it.
    plat::SetNoticeSink(nullptr);
    EndStopWatch();
}

namespace {
// Readable while one of the (blocked) signals is pending; the signal itself is taken by
// sigtimedwait, which empties it.
int SignalFd(const sigset_t* set) { return set ? signalfd(-1, set, SFD_NONBLOCK | SFD_CLOEXEC) : -1; }
}  // namespace

// Turns stop signals, reload signals, the quit event and the host's wakes into notifier callbacks
// in the event loop. All of them lead to PollStops, which finds out for itself what happened.
void MainWindow::WatchStops() {
    auto note = [this](int fd, std::function<void()> fn) -> QSocketNotifier* {
        // A source that is not there has the descriptor -1 and gets no notifier, so later code
        // tests these pointers.
        if (fd < 0) return nullptr;
        auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(n, &QSocketNotifier::activated, this, std::move(fn));
        return n;
    };
    stopSigFd_ = SignalFd(events_.stopSignals);
    hupSigFd_ = SignalFd(events_.reloadSignals);
    stopNote_ = note(stopSigFd_, [this] { PollStops(); });
    hupNote_ = note(hupSigFd_, [this] { PollStops(); });
    // A SIGHUP that arrives during loading stays pending and its descriptor stays readable; an
    // enabled notifier would fire without pause until loading ends.
    if (hupNote_) hupNote_->setEnabled(false);
    quitNote_ = note(events_.quit ? events_.quit->Fd() : -1, [this] { PollStops(); });
    wakeNote_ = note(host_.WakeFd(), [this] {
        host_.TakeWakes();
        // The wake sent at the end of loading arrives here and makes SIGHUP count from then on.
        if (hupNote_ && loaded_ && !host_.exiting) hupNote_->setEnabled(true);
        PollStops();
    });
}

// The notifiers are switched off before their descriptors are closed, so none watches a closed or
// reused number. The descriptors become -1, which makes a second call harmless.
void MainWindow::EndStopWatch() {
    for (QSocketNotifier* n : {stopNote_, hupNote_, quitNote_, wakeNote_})
        if (n) n->setEnabled(false);
    for (int* fd : {&stopSigFd_, &hupSigFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Lays out the status area above a splitter that holds the grid. Each widget has a parent and is
// deleted with it; the members only keep those that later code writes to.
void MainWindow::BuildWidgets() {
    auto* central = new QWidget(this);
    central->setObjectName("MonitorPan");
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    statusArea_ = new QWidget(central);
    statusArea_->setObjectName("Panel1");
    statusArea_->setFixedHeight(58);
    auto* h = new QHBoxLayout(statusArea_);
    h->setContentsMargins(2, 2, 2, 2);
    auto* brand = new QWidget(statusArea_);
    brand->setObjectName("Panel2");
    brand->setFixedWidth(195);
    auto* bh = new QHBoxLayout(brand);
    bh->setContentsMargins(2, 0, 2, 0);
    bh->setSpacing(4);
    bh->addWidget(LogoLabel(brand, 40));
    auto* words = new QGridLayout;
    words->setSpacing(0);
    auto* word = new QLabel("Pellux", brand);
    word->setObjectName("Label5");
    QFont f = word->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 3);
    word->setFont(f);
    verLab_ = new QLabel(Ui(SysVersionText()), brand);
    verLab_->setObjectName("VerLab");
    auto* maker = new QLabel(kMakerLine, brand);
    maker->setObjectName("OEMLab");
    auto* mail = new QLabel(kSupportAddress, brand);
    mail->setObjectName("OEMEmailLab");
    QFont small = maker->font();
    // The small print is two points smaller than the normal font, but at least 6 points: 9 becomes
    // 7, and 7 becomes 6.
    small.setPointSize(std::max(6, small.pointSize() - 2));
    maker->setFont(small);
    mail->setFont(small);
    words->addWidget(word, 0, 0);
    words->addWidget(verLab_, 0, 1);
    words->addWidget(maker, 1, 0, 1, 2);
    words->addWidget(mail, 2, 0, 1, 2);
    bh->addLayout(words, 1);
    h->addWidget(brand);
    auto* panels = new QWidget(statusArea_);
    panels->setObjectName("Panel3");
    auto* pv = new QVBoxLayout(panels);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(2);
    auto* row1 = new QHBoxLayout;
    linePanel_ = Panel(panels, "LinePanel", 223);
    countPanel_ = Panel(panels, "CountPanel", 0);
    row1->addWidget(linePanel_);
    row1->addWidget(countPanel_, 1);
    auto* row2 = new QHBoxLayout;
    infoPanel_ = Panel(panels, "InfoPanel", 177);
    timerPanel_ = Panel(panels, "TimerPanel", 60);
    monConnPanel_ = Panel(panels, "MonConnPanel", 0);
    row2->addWidget(infoPanel_);
    row2->addWidget(timerPanel_);
    row2->addWidget(monConnPanel_, 1);
    pv->addLayout(row1);
    pv->addLayout(row2);
    h->addWidget(panels, 1);
    v->addWidget(statusArea_);
    grid_ = new QTableView(central);
    grid_->setObjectName("LineGrid");
    grid_->verticalHeader()->setDefaultSectionSize(18);
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setDefaultSectionSize(62);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    // The grid only signals a right click; BuildMenus connects that signal to the pop-up.
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The grid and, at the right edge, the debugger's panel (made once the lines exist).
    splitter1_ = new QSplitter(Qt::Horizontal, central);
    splitter1_->setObjectName("Splitter1");
    splitter1_->addWidget(grid_);
    v->addWidget(splitter1_, 1);
    setCentralWidget(central);
}

// The object name identifies the entry, while its caption depends on the language. An empty fn
// makes an entry that does nothing, as for Reset.
QAction* MainWindow::Act(QMenu* menu, const char* name, Item item, std::function<void()> fn) {
    QAction* a = menu->addAction(Ui(shelltext::Caption(item, english_)));
    a->setObjectName(name);
    if (fn) connect(a, &QAction::triggered, this, [fn] { fn(); });
    return a;
}

void MainWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(Ui(shelltext::Caption(Item::File, english_)));
    Act(file, "N9", Item::OpenCfg, [this] { OpenOnDesktop("HbTelRun.cfg"); });
    // The name is looked up at each click, so the file in use now is opened; without an open log
    // the configured name serves.
    Act(file, "N10", Item::ViewLog, [this] { OpenOnDesktop(_logFp ? _logFp->CurrentFileName() : g_runCfg.logFile); });
    file->addSeparator();
    Act(file, "X1", Item::Exit, [this] { ExitPath(); });
    QMenu* op = menuBar()->addMenu(Ui(shelltext::Caption(Item::Operation, english_)));
    Act(op, "N12", Item::Reset, nullptr)->setEnabled(false);
    Act(op, "N13", Item::Reload, [this] { Reload("Reload requested from the window."); });
    Act(op, "N14", Item::HideStatus, [this] { ToggleStatusArea(); });
    debugMenu_ = menuBar()->addMenu(Ui(shelltext::Caption(Item::Debug, english_)));
    struct DebugItem {
        const char* name;
        Item item;
        QKeySequence key;
        std::function<void()> fn;
    };
    // The entries test debug_ when they run, because the menu is built before Create makes the
    // panel.
    const DebugItem items[] = {
        {"N15", Item::OpenPage, {}, [this] { if (debug_) debug_->Open(SelectedLine()); }},
        {"N16", Item::ClosePage, Qt::Key_F2, [this] { DebugCmd(&DebugPanel::CloseCurrent); }},
        {"N17", Item::CloseAll, {}, [this] { DebugCmd(&DebugPanel::CloseAll); }},
        {"N18", Item::Step, Qt::Key_F8, [this] { DebugCmd(&DebugPanel::Step); }},
        {"N19", Item::Run, Qt::Key_F9, [this] { DebugCmd(&DebugPanel::Run); }},
        {"N20", Item::Flush, Qt::Key_F5, [this] { DebugCmd(&DebugPanel::Flush); }},
        {"N23", Item::CallStack, Qt::Key_F4, [this] { DebugCmd(&DebugPanel::CallStack); }},
        {"N24", Item::Breakpoint, Qt::Key_F6, [this] { DebugCmd(&DebugPanel::ToggleBreakpoint); }},
    };
    for (const DebugItem& d : items) {
        // The separator divides the page entries from those that control the flow.
        if (d.item == Item::Step) debugMenu_->addSeparator();
        QAction* a = Act(debugMenu_, d.name, d.item, d.fn);
        if (!d.key.isEmpty()) a->setShortcut(d.key);
    }
    QMenu* help = menuBar()->addMenu(Ui(shelltext::Caption(Item::Help, english_)));
    Act(help, "About2", Item::About, [this] { About(); });

    popup_ = new QMenu(this);
    Act(popup_, "O1", Item::Open, [this] { OpenWindow(); });
    Act(popup_, "N1", Item::Reset, nullptr)->setEnabled(false);
    Act(popup_, "L1", Item::Reload, [this] { Reload("Reload requested from the window."); });
    statusAct_ = Act(popup_, "N3", Item::HideStatus, [this] { ToggleStatusArea(); });
    popup_->addSeparator();
    Act(popup_, "N6", Item::OpenCfg, [this] { OpenOnDesktop("HbTelRun.cfg"); });
    Act(popup_, "N7", Item::ViewLog, [this] { OpenOnDesktop(_logFp ? _logFp->CurrentFileName() : g_runCfg.logFile); });
    popup_->addSeparator();
    openDebugAct_ = Act(popup_, "OpenDebug1", Item::OpenDebug, [this] { if (debug_) debug_->Open(SelectedLine()); });
    connect(popup_, &QMenu::aboutToShow, this, [this] {
        // Checked each time the pop-up opens, since the answer depends on the selected line, its
        // flow and the tabs already open.
        if (g_runCfg.isDispSente == 1) openDebugAct_->setEnabled(debug_ && debug_->CanOpen(SelectedLine()));
    });
    QAction* hang = Act(popup_, "Hangup1", Item::Hangup, [this] { HangupSelected(); });
    // Makes the first character of the caption the entry's access key.
    hang->setText("&" + hang->text());
    popup_->addSeparator();
    Act(popup_, "About1", Item::About, [this] { About(); });
    popup_->addSeparator();
    Act(popup_, "N2", Item::Exit, [this] { ExitPath(); });
    connect(grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QModelIndex i = grid_->indexAt(pos);
        // The clicked cell becomes current first, because the debug and hang-up entries act on the
        // current line. A click beside the cells keeps the former selection.
        if (i.isValid()) grid_->setCurrentIndex(i);
        popup_->popup(grid_->viewport()->mapToGlobal(pos));
    });
}

void MainWindow::SetLanguageCaptions() {
    setWindowTitle(Ui(shelltext::WindowCaption(g_runCfg)));
    QApplication::setApplicationDisplayName(windowTitle());
    // The debugger marks the running statement only when the whole statement is shown, so it
    // opens only then: the Debug menu and the pop-up's "Open Debug ..." (which the pop-up then
    // enables by the selected line; otherwise it stays disabled).
    const bool debuggable = g_runCfg.isDispSente == 1;
    debugMenu_->menuAction()->setEnabled(debuggable);
    openDebugAct_->setEnabled(debuggable);
}

// Starts the system behind the window, in an order where each object finds what it needs: drive,
// monitor, remote control, grid model, debug panel and last the thread that runs the lines.
// Returns false with exitCode_ set to 1 when the drive cannot start; the window then still shows
// the reason.
bool MainWindow::Create() {
    SetLanguageCaptions();
    LoadPost();
    drive_ = std::make_unique<TagTelDrive>("HbTelRun.cfg", &g_runCfg);
    std::string failure;
    if (drive_->status < 0) {
        failure = shelltext::InitFailedText(drive_->status, english_);
    } else if (drive_->SipCardStatus() < 0 && QApplication::platformName() == "offscreen") {
        // Its notice went to stderr; nobody sees a window that would stay with it.
        failure = shelltext::SipCardFailedText(drive_->SipCardStatus(), english_);
    }
    if (!failure.empty()) {
        // With drive_ empty, closeEvent accepts the close and quits instead of hiding the window.
        drive_.reset();
        plat::SleepMs(600);
        LogMsgAlways(failure.c_str());
        infoPanel_->setText(Ui(failure));
        plat::ShowNotice(failure, "Harbrook System");
        exitCode_ = 1;
        return false;
    }
    // host_ holds a plain pointer while drive_ owns the object; ExitPath clears the pointer before
    // the drive is destroyed.
    host_.drive = drive_.get();
    source_ = std::make_unique<DriveStatusSource>(*drive_);
    infoPanel_->setText(Ui(shelltext::StartTimeText(LocalNow())));
    int o, in, vir, ip;
    const int total = drive_->CountLinesByType(&o, &in, &vir, &ip);
    linePanel_->setText(Ui(shelltext::LinesText(total, o, in, vir, ip, english_)));
    LogMsgAlways("TagMonitor()...");
    monitor_ = std::make_unique<TagMonitor>(drive_->linesCount);
    InstallMonitor(monitor_.get());
    LogMsgAlways("TagMonitor() OK.");
    remote_ = std::make_unique<TagRemoteCtrl>(*monitor_, g_runCfg.monitorPort, g_runCfg.monitorMaxConn,
                                              g_runCfg.monitorIp, [this](int n) {
                                                  // The count is passed on by a queued call, so that
                                                  // the panel is written on the window thread.
                                                  QMetaObject::invokeMethod(this, [this, n] { ShowConnCount(n); },
                                                                            Qt::QueuedConnection);
                                              }, g_runCfg.monitorAllow);
    monitor_->SetListener(remote_.get());
    LogMsgAlways("TagRemoteCtrl().");
    // First cells of every line, then the grid.
    for (int i = 0; i < drive_->linesCount; ++i) {
        TagTelLine* l = drive_->Line(i);
        // A line the drive does not return still gets its cells, with an empty name.
        InitLineCells(i, l ? l->name : std::string());
    }
    const int groups = g_runCfg.colGroupNum < 1 ? 1 : g_runCfg.colGroupNum;
    model_ = std::make_unique<LineGridModel>(*monitor_, groups, shelltext::GridHeader(english_, g_runCfg),
                                             [this] { return !host_.IsClosing(); });
    grid_->setModel(model_.get());
    const std::vector<int>& design = shelltext::DesignColumnWidths();
    for (int c = 0; c < model_->columnCount(); ++c) {
        // All groups share the eight stored widths, so column 10 uses GridWid2. A missing key (-1)
        // and a saved 0 both fall back to the design width.
        int w = formPos_.GetInt("GridWid" + std::to_string(c % 8));
        if (w <= 0) w = design[size_t(c % 8)];
        grid_->setColumnWidth(c, w);
    }
    // Without a stored position the window fills the available screen, and widths computed for
    // that screen replace those just set.
    if (formPos_.GetInt("WinX") < 0 || formPos_.GetInt("WinY") < 0) {
        std::vector<int> widths = shelltext::DefaultColumnWidths(
            screen() ? screen()->availableGeometry().width() : width(), groups, g_runCfg.isDispSente);
        if (!widths.empty()) {
            if (screen()) setGeometry(screen()->availableGeometry());
            for (int c = 0; c < model_->columnCount(); ++c) grid_->setColumnWidth(c, widths[size_t(c % 8)]);
        }
    }
    // The Status columns are at least as wide as the longest status text, whatever the stored
    // widths say ("Running" in the English interface is wider than the design width).
    int statusWidth = 0;
    for (const std::string& text : shelltext::ShownStatusTexts(english_, g_runCfg.isDispTalkTime != 0))
        statusWidth = std::max(statusWidth, grid_->fontMetrics().horizontalAdvance(Ui(text)));
    // Adds the style's margin on both sides and 8 pixels of room to the widest text.
    statusWidth += 2 * grid_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid_) + 8;
    // Cell 2 of each group is the status cell, so the columns are 2, 10, 18 and so on. Wider
    // columns are left alone.
    for (int c = 2; c < model_->columnCount(); c += 8)
        grid_->setColumnWidth(c, std::max(grid_->columnWidth(c), statusWidth));
    RawLog("new TagCtrlPages()...");
    debug_ = new DebugPanel(splitter1_, drive_->linesCount, english_, [this](int line) { return DebugFlowOf(line); });
    splitter1_->addWidget(debug_);
    RawLog("new TagCtrlPages() OK.");
    LogMsg("DispMonitor().");
    host_.followsRunLines = g_runCfg.isDispSente != 0;
    TagTelDrive* d = drive_.get();
    // With a load delay below 1000 the building flag falls before Run starts; otherwise it stays
    // up until Run returns.
    const bool early = g_runCfg.loadDelay < 1000;
    // The thread uses the drive through the plain pointer d, so ExitPath must join it before
    // resetting drive_.
    mainRun_.Start(
        [this, d, early] {
            LogMsg("MainRunThread()...");
            if (early) host_.building = false;
            d->Run("HbTelRun.cfg");
            host_.building = false;
            // Set before the wake, because the wake handler enables the SIGHUP notifier only when
            // it finds loaded_ true.
            loaded_ = true;
            host_.WakeWindow();   // a SIGHUP that came meanwhile is served now
        },
        plat::kStackLine);
    // Only a run without a visible window ends itself when no flow could be loaded.
    watchLoads_ = QApplication::platformName() == "offscreen";
    // An interval of 0 or less becomes 500 ms.
    dispTimer_.start(g_runCfg.dispDelay > 0 ? g_runCfg.dispDelay : 500);
    RawLog("Create : MainRunThread..");
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(normalIcon_, this);
        tray_->setToolTip(windowTitle());
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger) OpenWindow();
        });
        // The tray shows the same pop-up as the grid, so its line entries act on the grid's
        // current cell.
        tray_->setContextMenu(popup_);
        tray_->show();
        LogMsgAlways("Tray icon shown.");
    } else {
        LogMsgAlways("No tray host: the window minimises instead of hiding.");
    }
    return true;
}

// Restores nothing unless both coordinates are 0 or more, as -1 stands for a missing key. A
// missing width or height keeps the present one.
void MainWindow::LoadPost() {
    const int x = formPos_.GetInt("WinX"), y = formPos_.GetInt("WinY");
    if (x < 0 || y < 0) return;
    move(x, y);
    const int w = formPos_.GetInt("WinWidth"), h = formPos_.GetInt("WinHeight");
    resize(w > 0 ? w : width(), h > 0 ? h : height());
}

void MainWindow::SavePost() {
    formPos_.SetInt("WinX", x());
    formPos_.SetInt("WinY", y());
    formPos_.SetInt("WinWidth", width());
    formPos_.SetInt("WinHeight", height());
    for (int c = 0; c < 8; ++c)
        formPos_.SetInt("GridWid" + std::to_string(c), model_ && c < model_->columnCount() ? grid_->columnWidth(c) : 0);
    formPos_.Save();
}

// First comes what works without lines, then the one-time report on loading, then the pass over
// the lines. CheckLines runs before the grid is refreshed, so a status change is visible in the
// same tick.
void MainWindow::DisplayTick() {
    timerPanel_->setText(Ui(shelltext::ClockText(LocalNow())));
    // A wait of 0 only polls, so the window thread is not held up.
    if (events_.show && events_.show->Wait(0)) {
        LogMsgAlways("Show requested.");
        OpenWindow();
    }
    if (host_.IsClosing() || !monitor_ || !drive_) return;
    // Runs until no flow is loading any more, then never again; a later reload does not repeat the
    // ready message.
    if (!loadsSettled_ && loaded_) {
        const TagTelDrive::LoadCounts c = drive_->CountLoads();
        if (c.loading == 0) {
            loadsSettled_ = true;
            if (c.compiled == 0 && watchLoads_) {
                // No listed flow compiled, or no line list loads a line at all.
                const std::string msg = shelltext::NoFlowLoadedText(c.failed, english_);
                LogMsgAlways(msg.c_str());
                plat::ShowNotice(msg, "Harbrook System");
                exitCode_ = 1;
                ExitPath();
                // ExitPath has destroyed the monitor, model and drive, so the rest of the tick
                // must not run.
                return;
            }
            const std::string ready = shelltext::ReadyText(SipCfg().sipIpAddr, SipCfg().sipIpPort, c.compiled);
            LogMsgAlways(ready.c_str());
            plat::PrintTerminal(stdout, "%s\n", ready.c_str());
            std::fflush(stdout);
        }
    }
    bool stop = false;
    const int alarms = CheckLines(*monitor_, *source_, g_runCfg.isDispTalkTime != 0, stop);
    // The icons are touched only when the count changes: 0 to 2 sets the alarm icon, 2 to 1 sets
    // it again, and 1 to 0 restores the normal one.
    if (alarms != prevAlarms_) {
        SetTrayState(alarms == 0);
        prevAlarms_ = alarms;
    }
    model_->Refresh(*grid_);
    if (g_runCfg.isImmediateLog == 0 && _logFp) _logFp->Flush();
    const std::string counts = shelltext::CountsText(source_->Counts(), english_);
    // Remote clients and the window's own panel get the same counts text.
    remote_->SetStatusText(counts);
    countPanel_->setText(Ui(counts));
}

// Finds out why it was woken and takes at most one reason to stop, with signals before the quit
// event and the host's request. It may be called when nothing happened and then does nothing.
void MainWindow::PollStops() {
    if (host_.exiting) return;
    const char* why = nullptr;
    timespec none{0, 0};
    // The zero timeout makes this a poll: it takes one pending signal or returns -1 at once.
    int sig = events_.stopSignals ? sigtimedwait(events_.stopSignals, nullptr, &none) : -1;
    if (sig > 0) why = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    else if (events_.quit && events_.quit->Wait(0)) why = "HasQuitEvent!";
    else if (host_.exitRequested) why = "WMHbSysQuit()!";
    // A SIGHUP stays pending until the first run of the lines has ended.
    if (!why && loaded_ && events_.reloadSignals && sigtimedwait(events_.reloadSignals, nullptr, &none) == SIGHUP) {
        RawLog("SIGHUP");
        Reload("SIGHUP: reload requested.");
    }
    if (!why) return;
    RawLog(why);
    ExitPath();
}

// Takes everything down once and ends the event loop. The order matters: input stops first, then
// the positions are saved, the debugger lets go of its flows, the lines end, and only then do the
// monitor and the objects that read it go.
void MainWindow::ExitPath() {
    // exchange returns the former value, so only the first caller passes, and calls that come in
    // through nested events return at once.
    if (host_.exiting.exchange(true)) return;
    RawLog("isCloseing = true;");
    dispTimer_.stop();
    // Signals coming from here on stay pending: the exit is under way.
    for (QSocketNotifier* n : {stopNote_, hupNote_, quitNote_, wakeNote_})
        if (n) n->setEnabled(false);
    RawLog("ModifyTrayIcon()...");
    if (tray_) tray_->hide();
    if (model_) {
        RawLog("SavePost()...");
        // The column widths are read through the model, so this must come before the model is
        // dropped.
        SavePost();
    }
    // A flow held at a breakpoint runs on, so that its line can stop.
    if (debug_) {
        RawLog("delete pCtrlPages...");
        // Set before the tabs close, so that a tick no longer applies marks or refreshes
        // variables.
        debug_->SetClosing();
        debug_->CloseAll();
    }
    RawLog("delete pTelDrive;");
    // Abort comes before Join, because the thread is inside Run and has to be told to end.
    if (drive_) drive_->Abort();
    mainRun_.Join();
    host_.drive = nullptr;
    drive_.reset();
    plat::SleepMs(150);
    RawLog("delete pRemoteCtrl;");
    // The monitor must lose its listener before the remote control is destroyed, or it would keep
    // a dangling pointer.
    if (monitor_) monitor_->SetListener(nullptr);
    remote_.reset();
    RawLog("delete pMonitor;");
    // The view lets go of the model before the model is deleted, and the model before the monitor
    // it refers to.
    grid_->setModel(nullptr);
    model_.reset();
    InstallMonitor(nullptr);
    monitor_.reset();
    source_.reset();
    plat::SetNoticeSink(nullptr);
    RawLog("Close Ok.");
    // exiting is already true, so closeEvent accepts this close.
    close();
    QApplication::quit();
}

// Closes for real only during the exit or when there is no drive; otherwise the lines keep running
// and the window just goes out of sight.
void MainWindow::closeEvent(QCloseEvent* e) {
    if (host_.exiting || !drive_) {
        RawLog("Action = caFree;");
        e->accept();
        // Without a drive ExitPath has not run, so the event loop is ended here.
        if (!host_.exiting) QApplication::quit();
        return;
    }
    // To the tray; without a tray host the window is minimised so that it can come back.
    e->ignore();
    if (tray_) hide();
    else showMinimized();
}

// With a tray icon, minimising hides the window as well. The hide is queued, so it happens after
// the state change has been handled.
void MainWindow::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isMinimized() && tray_)
        QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::QueuedConnection);
}

void MainWindow::SetTrayState(bool normal) {
    const QString tip = Ui(shelltext::TrayTip(normal, english_));
    setWindowIcon(normal ? normalIcon_ : alarmIcon_);
    // The window icon has changed by now, so the alarm also shows where there is no tray.
    if (!tray_) return;
    tray_->setIcon(normal ? normalIcon_ : alarmIcon_);
    tray_->setToolTip(tip);
}

void MainWindow::ShowConnCount(int count) {
    // A call queued before the exit may arrive during it, and is then dropped.
    if (!host_.exiting) monConnPanel_->setText(Ui(shelltext::MonitorConnText(count, english_)));
}

// The box is not modal, so show returns at once and several boxes can be open together; each
// deletes itself when closed.
void MainWindow::ShowNoticeBox(const std::string& text, const std::string& caption) {
    auto* box = new QMessageBox(QMessageBox::Warning, Ui(caption), Ui(text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void MainWindow::OpenWindow() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::ToggleStatusArea() {
    statusShown_ = !statusShown_;
    statusArea_->setVisible(statusShown_);
    // The menu bar disappears with the status area, so the way back is the pop-up, whose entry
    // changes its caption accordingly.
    menuBar()->setVisible(statusShown_);
    statusAct_->setText(Ui(shelltext::Caption(statusShown_ ? Item::HideStatus : Item::ShowStatus, english_)));
}

// Starts a reload on the drive's own thread. It does nothing without a working drive, and is
// refused with a log line while the first load still runs.
void MainWindow::Reload(const char* why) {
    if (drive_ && drive_->status == 0) {
        LogMsgAlways(why);
        if (!loaded_) {
            LogMsgAlways("Reload skipped: the lines are still loading.");
            return;
        }
        if (debug_) debug_->CloseAll();   // the tabs' flows are replaced
        drive_->StartReloadThread();
    }
}

// Gives -1 without a model, without a current cell, or for an empty place in the last row; callers
// pass that on as "no line".
int MainWindow::SelectedLine() const {
    const QModelIndex i = grid_->currentIndex();
    return model_ && i.isValid() ? model_->LineAt(i.row(), i.column()) : -1;
}

// The flow a debug tab may show, or null during the exit, without a working drive, or for a line
// out of range. The panel's Tick compares this result with the tab's flow, so a null also closes
// the tab.
TagTelBasic* MainWindow::DebugFlowOf(int line) const {
    if (host_.exiting || !drive_ || drive_->status != 0 || line < 0 || line >= drive_->linesCount) return nullptr;
    TagTelLine* l = drive_->Line(line);
    return l ? l->pBasic.load() : nullptr;
}

// Gives the menu entries one null test for the time before the panel exists.
void MainWindow::DebugCmd(void (DebugPanel::*cmd)()) {
    if (debug_) (debug_->*cmd)();
}

// Hangs up the call on the current line, if there is one. The call's real type decides how: a SIP
// call only gets a request, a TagLineCall is hung up directly, and other types are left alone.
void MainWindow::HangupSelected() {
    const QModelIndex i = grid_->currentIndex();
    const int line = model_ && i.isValid() ? model_->LineAt(i.row(), i.column()) : -1;
    if (line < 0 || !drive_ || drive_->status != 0 || line >= drive_->linesCount) return;
    uint8_t type = 0;
    TagHbCall* call = drive_->GetCall(line, &type);
    if (!call) return;
    LogMsgAlwaysF("Hangup from the window: line %d", line);
    // A SIP line acts on the request at its next poll, on its own thread.
    if (auto* sip = dynamic_cast<TagSipCall*>(call)) sip->RequestHangup();
    else if (auto* lc = dynamic_cast<TagLineCall*>(call)) lc->Hangup();
}

void MainWindow::About() {
    // The dialog lives on the stack and exec blocks until it is closed; its child widgets and
    // their click handlers are destroyed with it.
    QDialog box(this);
    box.setWindowTitle("About HbTel");
    auto* v = new QVBoxLayout(&box);
    auto* top = new QHBoxLayout;
    QLabel* logo = LogoLabel(&box, 48);
    new ClickOpens(logo, kWebAddress);
    top->addWidget(logo);
    auto* brand = new QLabel("Pellux", &box);
    brand->setObjectName("Label5");
    QFont f = brand->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 3);
    brand->setFont(f);
    new ClickOpens(brand, kWebAddress);
    top->addWidget(brand, 1);
    v->addLayout(top);
    v->addWidget(new QLabel("Harbrook Telephony Platform", &box));
    v->addWidget(new QLabel(Ui(SysVersionText()), &box));
    auto* maker = new QLabel(kMakerLine, &box);
    maker->setObjectName("Label6");
    new ClickOpens(maker, kWebAddress);
    v->addWidget(maker);
    auto* mail = new QLabel(kSupportAddress, &box);
    mail->setObjectName("Label8");
    // The mailto: prefix makes OpenOnDesktop pass the address on as a link and not look for a file
    // of that name.
    new ClickOpens(mail, std::string("mailto:") + kSupportAddress);
    v->addWidget(mail);
    auto* ok = new QPushButton(Ui(GbkText("确定")), &box);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    v->addWidget(ok);
    box.exec();
}

