#include "SipCard.h"

#include "EngineText.h"
#include "HbrMediaApi.h"
#include "HbrMsrpApi.h"
#include "HbrSipApi.h"
#include "Notice.h"
#include "ProgramLog.h"
#include "SipAccounts.h"
#include "UdpBindProbe.h"

#include <cstdio>

TagSipCfg& SipCfg() {
    static TagSipCfg cfg;
    return cfg;
}

TagSipDrive::TagSipDrive(int count, const TagSipCfg& cfg, bool startLibs) : cfg_(cfg) {
    telCount = count;
    calls_.assign(count > 0 ? count : 0, nullptr);
    LogMsgF("sipIpAddr='%s', sipPort=%d, rtpBasePort=%d", cfg_.sipIpAddr.c_str(), cfg_.sipIpPort, cfg_.rtpBasePort);
    if (!startLibs) return;
    ownsAccounts_ = true;
    // The libraries keep as many rotated log files as the program does.
    sip_set_log_keep_files(LogKeepFiles());
    ms_set_log_keep_files(LogKeepFiles());
    HbrMsrpSetLogKeepFiles(LogKeepFiles());
    if (cfg_.isProxyMode == 1) sip_set_work_type(1);
    if (cfg_.isAppFirewall == 1) sip_set_app_firewall(1);
    sip_set_sdp_media_list(cfg_.sdpAudioList.c_str());
    sip_set_im_queue_limits(cfg_.imQueueMax, cfg_.imQueueBytes);
    // A library that does not start: a notice, the card's state, and no further steps.
    auto failed = [this](const char* utf8Format, int result, int state, const std::string& detail) {
        char msg[160];
        std::snprintf(msg, sizeof msg, GbkText(utf8Format).c_str(), result);
        const std::string text = msg + detail;
        LogMsgAlways(text.c_str());
        plat::ShowNotice(text, GbkText("Harbrook系统"));
        status = state;
    };
    int r = sip_start_ex(cfg_.sipIpAddr.c_str(), static_cast<unsigned short>(cfg_.sipIpPort),
                         static_cast<unsigned short>(cfg_.sipTcpPort));
    if (r != 0) {
        // The stack gives a code only; the address and the system's reason say what to mend.
        std::string why = UdpBindProblem(cfg_.sipIpAddr, cfg_.sipIpPort);
        if (why.empty()) why = "the SIP stack did not start";
        const std::string where = (cfg_.sipIpAddr.empty() ? std::string("0.0.0.0") : cfg_.sipIpAddr) + ":" +
                                  std::to_string(cfg_.sipIpPort);
        failed("初始化sip协议栈不成功, 返回值: %d", r, -1, " (SIP UDP " + where + ": " + why + ")");
        return;
    }
    started_ = true;
    // A channel is offered calls only while its line's flow runs (the lines turn it on).
    sip_channel_take_calls(0, 0);
    r = ms_init();
    if (r != 0) {
        failed("初始化媒体库不成功, 返回值: %d", r, -2, "");
        return;
    }
    // RTP and RTCP listen on the SIP address and leave from it, the address the SDP names.
    if (ms_set_local_ip(cfg_.sipIpAddr.c_str()) != 0)
        LogMsgF("ms_set_local_ip(%s): not an IPv4 address, media on any local address", cfg_.sipIpAddr.c_str());
    // The library joins the folder and a received name with a backslash unless the folder ends in
    // a separator: given one, received files land in the folder itself.
    std::string saveDir = cfg_.msrpLocalPath;
    if (!saveDir.empty() && saveDir.back() != '/' && saveDir.back() != '\\') saveDir += '/';
    HbrMsrpInit(cfg_.msrpPort != 0 ? 1 : 0, cfg_.sipIpAddr.c_str(), cfg_.msrpPort, saveDir.c_str(), cfg_.msrpPoolNum);
    msrpStarted_ = true;
    if (cfg_.outProxyPort != 0 && !cfg_.outProxyAddr.empty()) {
        r = set_default_outdial_proxy(cfg_.outProxyAddr.c_str(), static_cast<unsigned short>(cfg_.outProxyPort),
                                      cfg_.isSipTcp != 0 ? 1 : 0);
        LogMsgF("set_default_outdial_proxy(%s, %d, isTcp=%d): %d", cfg_.outProxyAddr.c_str(), cfg_.outProxyPort,
                cfg_.isSipTcp, r);
    }
    SipAccounts().RegisterAll(cfg_);
    sip_set_max_reg_users(0);   // the registrar takes any number of users
    sip_set_max_contacts_per_user(cfg_.maxContactsPerUser);
    status = 0;
}

TagSipDrive::~TagSipDrive() {
    if (ownsAccounts_) SipAccounts().Clear();   // registered accounts end before the stack does
    if (msrpStarted_) HbrMsrpClose();
    if (started_) {
        if (status != -2) ms_exit();
        sip_exit();
    }
}

int TagSipDrive::GetLineName(int index, std::string& out) {
    if (index < 0 || index >= telCount) {
        out.clear();
        return -1;
    }
    out = "SIP:" + std::to_string(index);
    return 0;
}

TagTelLine* TagSipDrive::MakeLine(int index, int global) {
    if (index < 0 || index >= telCount) return nullptr;
    auto* line = new TagTelLine(global, this);
    GetLineName(index, line->name);
    auto call = std::make_unique<TagSipCall>(index, global, cfg_.sipIpAddr, cfg_.rtpBasePort, this);
    call->SetName(line->name);
    calls_[index] = call.get();
    line->pCall = std::move(call);
    return line;
}
