// What the engine needs of the application shell and of the data, file and network services.
// Each hook has a headless default; the shell and the services install their own bodies.
#pragma once
#include "VarSlot.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class TagOper;
class TagTelBasic;
class TagVar;

class EngineHost {
public:
    virtual ~EngineHost() = default;
    // Whether the run loops call ShowRunLine/ShowRunFuncLine at all (a debugger or a trace sets it).
    bool followsRunLines = false;
    // Per-step report of the statement a main or child flow is about to run.
    virtual void ShowRunLine(int /*index*/, const std::string& /*text*/, int /*lineNo*/) {}
    virtual void ShowRunFuncLine(int /*index*/, const std::string& /*text*/, int /*lineNo*/,
                                 const std::string& /*func*/, bool /*isCall*/, bool /*prevWasCall*/) {}
    // "运行" when a flow starts, "已停止" when a main flow ends (GBK).
    virtual int SetLineStatus(int /*lineNo*/, const std::string& /*status*/) { return 0; }
    virtual void RefreshVarList() {}
    // Whether a debugger page shows this line.
    virtual bool IsLineDebugged(int /*lineNo*/) { return false; }
    // A message box of the compiler (caption, text); the default writes it to the log.
    virtual void ShowErrorBox(const std::string& caption, const std::string& text);
    // Opens the compile report with the desktop's viewer.
    virtual void OpenReport(const std::string& /*path*/) {}
    // Waits until the process's CPU load allows compiling (factor, pause in ms).
    virtual void WaitCpuBelow(int /*factor*/, int /*pauseMs*/) {}
    // The line manager's number of lines.
    virtual int LinesCount() { return 0; }
    // Debugger: shows the running function's name on a bound control.
    virtual void ShowName(TagTelBasic& /*flow*/) {}
    // Asks the application to quit ("Exit("); returns at once. The default writes "Exit()!" to
    // the raw log.
    virtual void RequestExit(int code);
    // Line monitor: the text of the line's cell index + 5 (0 to 7; -1 for a negative line, 0
    // otherwise, also when nothing changed), and the colours (0 to 15) of its user cells.
    virtual int SetLineDispInfo(int lineNo, int /*index*/, const std::string& /*text*/) { return lineNo < 0 ? -1 : 0; }
    virtual int SetLineDispColor(int /*lineNo*/, int /*fg*/, int /*bg*/) { return 0; }
    // Line monitor: the script file cell of a line, and the keys a caller pressed.
    virtual void SetLineScriptName(int /*lineNo*/, const std::string& /*name*/) {}
    virtual void ShowLineKeys(int /*lineNo*/, const std::string& /*keys*/) {}
};

namespace engine_detail {
// Never null: the installed host or the headless default.
extern std::atomic<EngineHost*> g_host;
}  // namespace engine_detail
inline EngineHost& Host() { return *engine_detail::g_host.load(std::memory_order_acquire); }
// Installs a host (not owned); nullptr restores the headless default.
void SetEngineHost(EngineHost* host);

// Per-flow resources of the services (database handles, sockets, text files, user DLLs). The
// flow creates one through the installed factory and destroys it with itself.
class FlowServices {
public:
    virtual ~FlowServices() = default;
    // Position of a declared DLL function and its argument count, or -1.
    virtual int FindDllFunc(const std::string& /*name*/, int& /*argCount*/) { return -1; }
    // The command that calls a declared DLL function with these argument variables; null for
    // the placeholder.
    virtual TagOper* MakeDllCall(const std::string& /*name*/, const std::vector<VarSlot>& /*args*/) { return nullptr; }
};

using FlowServicesFactory = std::unique_ptr<FlowServices> (*)(TagTelBasic& flow);
void SetFlowServicesFactory(FlowServicesFactory f);
std::unique_ptr<FlowServices> MakeFlowServices(TagTelBasic& flow);
