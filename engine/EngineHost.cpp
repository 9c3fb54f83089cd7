#include "EngineHost.h"

#include "HbCall.h"
#include "ProgramLog.h"

#include <atomic>

namespace {
EngineHost g_defaultHost;
std::atomic<EngineHost*> g_host{nullptr};
std::atomic<FlowServicesFactory> g_servicesFactory{nullptr};
}  // namespace

void EngineHost::ShowErrorBox(const std::string& caption, const std::string& text) {
    LogMsgAlways((caption + ": " + text).c_str());
}

EngineHost& Host() {
    EngineHost* h = g_host.load();
    return h ? *h : g_defaultHost;
}

void SetEngineHost(EngineHost* host) { g_host.store(host); }

void SetFlowServicesFactory(FlowServicesFactory f) { g_servicesFactory.store(f); }

std::unique_ptr<FlowServices> MakeFlowServices(TagTelBasic& flow) {
    FlowServicesFactory f = g_servicesFactory.load();
    if (f) return f(flow);
    return std::make_unique<FlowServices>();
}

void TagHbCall::Log(const std::string& text) { LogMsg(text.c_str()); }
