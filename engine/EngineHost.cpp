/*
 * Holds the installed host and the services factory in atomics and supplies headless defaults:
 * without a host messages go to the log, without a factory flows get a plain FlowServices.
 */
#include "EngineHost.h"

#include "HbCall.h"
#include "ProgramLog.h"

#include <atomic>

namespace {
EngineHost g_defaultHost;
std::atomic<FlowServicesFactory> g_servicesFactory{nullptr};
}  // namespace

void EngineHost::ShowErrorBox(const std::string& caption, const std::string& text) {
    LogMsgAlways((caption + ": " + text).c_str());
}

void EngineHost::RequestExit(int /*code*/) { RawLog("Exit()!"); }

std::atomic<EngineHost*> engine_detail::g_host{&g_defaultHost};

void SetEngineHost(EngineHost* host) { engine_detail::g_host.store(host ? host : &g_defaultHost); }

void SetFlowServicesFactory(FlowServicesFactory f) { g_servicesFactory.store(f); }

std::unique_ptr<FlowServices> MakeFlowServices(TagTelBasic& flow) {
    // Loaded once, so the pointer tested is the one called even if another thread replaces the
    // factory.
    FlowServicesFactory f = g_servicesFactory.load();
    if (f) return f(flow);
    return std::make_unique<FlowServices>();
}

void TagHbCall::Log(const std::string& text) { LogMsg(text.c_str()); }
