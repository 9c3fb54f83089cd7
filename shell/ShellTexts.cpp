/*
 * Builds the window's GBK texts, menu captions, grid headers, column widths and colours from plain
 * values. The functions keep no changing state: the tables are constant, and language, counts and
 * settings arrive as arguments. Chinese literals pass through GbkText before use, and numbers are
 * filled in by Format, so both language versions of a format must take the same arguments in the
 * same order.
 */
#include "ShellTexts.h"

#include "EngineText.h"
#include "RunCfg.h"

#include <cstdio>

namespace shelltext {

namespace {

// Entries 4 and 12 hold the same value, so an index cannot be recovered from its colour.
constexpr uint32_t kColors[16] = {0x000000, 0x0000FF, 0x008000, 0x00FFFF, 0xFF0000, 0xFF00FF,
                                  0x808000, 0xC0C0C0, 0x808080, 0xA6CAF0, 0x00FF40, 0x80FFFF,
                                  0xFF0000, 0xFF0080, 0xFFFF00, 0xFFFFFF};

}  // namespace

// Pairs are printed as talking.idle, an order that differs from the fields of Counts. In English,
// talking 3, idle 1, talkOut 2, idleOut 1, talkIn 1 and the rest 0 give "Connected:3.1: Ex:2.1,
// In:1, Vir:0, Ip:0.0". The reload part is added only above 0 and is English in both languages.
std::string CountsText(const Counts& c, bool english) {
    const char* fmt = english ? "Connected:%d.%d: Ex:%d.%d, In:%d, Vir:%d, Ip:%d.%d"
                              : GbkText("连通数:%d.%d: 外:%d.%d, 内:%d, 虚:%d, Ip:%d.%d").c_str();
    std::string s = Format(fmt, c.talking, c.idle, c.talkOut, c.idleOut, c.talkIn, c.talkVir, c.talkIp, c.idleIp);
    if (c.waiting > 0) s += Format(" Waiting Reload Num:%d", c.waiting);
    return s;
}

std::string LinesText(int total, int outside, int inside, int vir, int ip, bool english) {
    const char* fmt = english ? "Lines:%d: Ex:%d, In:%d, Vir:%d, Ip:%d"
                              : GbkText("总线数:%d: 外:%d, 内:%d, 虚:%d, Ip:%d").c_str();
    return Format(fmt, total, outside, inside, vir, ip);
}

std::string MonitorConnText(int count, bool english) {
    const char* fmt = english ? "MonitorServer Running, Conn Num: %d"
                              : GbkText("远程监控服务已经启动, 当前连接数: %d").c_str();
    return Format(fmt, count);
}

std::string InitFailedText(int status, bool english) {
    const char* fmt = english ? "Initialize failed. return : %d" : GbkText("初始化系统失败: 返回值=%d").c_str();
    return Format(fmt, status);
}

std::string SipCardFailedText(int status, bool english) {
    const char* fmt = english ? "The SIP card did not start (%d): the program ends."
                              : GbkText("SIP卡没有启动 (%d): 程序退出.").c_str();
    return Format(fmt, status);
}

std::string NoFlowLoadedText(int failed, bool english) {
    // Zero failures means that no load was even tried, so the text points to the line lists and
    // not to the errmsg files.
    if (failed == 0)
        return english ? "No flow loaded: no line list of HbTelRun.cfg loads a line: the program ends."
                       : GbkText("没有加载成功的脚本 (HbTelRun.cfg没有加载任何线路的线路列表): 程序退出.");
    const char* fmt = english ? "No flow could be loaded (%d lines failed; see errmsg<line>.txt): the program ends."
                              : GbkText("没有加载成功的脚本 (%d条线路失败, 请参看errmsg<线路号>.txt): 程序退出.").c_str();
    return Format(fmt, failed);
}

std::string ReadyText(const std::string& sipAddr, int sipPort, int lines) {
    return Format("ready: SIP on %s:%d, %d lines loaded", sipAddr.c_str(), sipPort, lines);
}

// std::tm counts years from 1900 and months from 0, hence the two additions. Month and day are not
// padded, while the time always has two digits per part.
std::string StartTimeText(const std::tm& t) {
    return Format("%d-%d-%d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec);
}

std::string ClockText(const std::tm& t) { return Format("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec); }

std::string TrayTip(bool normal, bool english) {
    if (normal) return english ? "Harbrook CTI Server" : GbkText("Harbrook语音平台");
    return english ? "Err: Lines Block or Quit!" : GbkText("注意: 脚本退出或线路堵塞");
}

// A configured title wins over both languages and is returned as it stands, so it has to be GBK
// already.
std::string WindowCaption(const TagRunCfg& cfg) {
    if (!cfg.formTitle.empty()) return cfg.formTitle;
    return cfg.languageType == 1 ? "Harbrook CTI Server" : GbkText("Harbrook语音系统 运行平台");
}

// Five fixed titles and three from the settings make the eight columns of a group; the order must
// match the column widths. The configured titles are added without conversion.
std::vector<std::string> GridHeader(bool english, const TagRunCfg& cfg) {
    std::vector<std::string> h;
    if (english) {
        h = {"Line", "Script File", "Status", "Keys", "Run Info"};
    } else {
        for (const char* t : {"线路", "脚本文件", "状态", "当前按键", "运行信息"}) h.push_back(GbkText(t));
    }
    h.push_back(cfg.title1);
    h.push_back(cfg.title2);
    h.push_back(cfg.title3);
    return h;
}

uint32_t ColorRgb(int index) { return index >= 0 && index < 16 ? kColors[index] : 0; }

const std::vector<int>& DesignColumnWidths() {
    static const std::vector<int> w = {124, 108, 56, 76, 204, 83, 57, 62};
    return w;
}

// Splits the window evenly among the groups, takes off the space for the five fixed columns and
// shares the rest among the last three. For a width of 1200 and 4 groups a group gets 300: with
// dispSente set, (300 - 74) / 3 gives 75 each, without it (300 - 54) / 3 gives 82. The early
// return also keeps a group count of 0 out of the division.
std::vector<int> DefaultColumnWidths(int windowWidth, int groups, int dispSente) {
    if (groups <= 1) return {};
    const int w = windowWidth / groups;
    int user = (w - (dispSente != 0 ? 74 : 54)) / 3;
    // A group too narrow for the fixed columns would give negative widths; its last three columns
    // get 10 instead.
    if (user < 0) user = 10;
    return {16, 10, 10, 10, dispSente != 0 ? 20 : 1, user, user, user};
}

std::string Caption(Item item, bool english) {
    struct Row {
        Item item;
        const char* zh;
        const char* en;
    };
    // Rows are found by their item, not by position, so their order is free, but a new Item needs
    // a row here or its caption is empty.
    static const Row rows[] = {
        {Item::File, "文件(&F)", "&File"},
        {Item::OpenCfg, "打开配置文件", "&Configure"},
        {Item::ViewLog, "查看运行日志", "View&Log"},
        {Item::Exit, "退出(&X)", "E&xit"},
        {Item::Operation, "操作(&O)", "&Operation"},
        {Item::Reset, "复位(&R)", "&Reset"},
        {Item::Reload, "重新加载(&L)", "Re&load"},
        {Item::HideStatus, "隐藏状态区(&A)", "HideStatus&Area"},
        {Item::ShowStatus, "显示状态区(&A)", "DispStatus&Area"},
        {Item::Debug, "调试(&D)", "&Debug"},
        {Item::OpenPage, "开启...", "Open Page..."},
        {Item::ClosePage, "关闭当前页", "Close Page"},
        {Item::CloseAll, "关闭全部页", "Close All"},
        {Item::Step, "单步", "Step"},
        {Item::Run, "运行", "Run"},
        {Item::Flush, "刷新变量列表", "Flush"},
        {Item::CallStack, "显示调用堆栈", "Call Stack..."},
        {Item::Breakpoint, "设置(取消)断点", "设置(取消)断点"},
        {Item::Help, "帮助(&H)", "&Help"},
        {Item::About, "About...", "About..."},
        {Item::Open, "打开(&O)", "&Open"},
        {Item::OpenDebug, "Open Debug ...", "Open Debug ..."},
        {Item::Hangup, "Hangup", "Hangup"},
    };
    for (const Row& r : rows) {
        // The English column is converted too, because the Breakpoint row holds Chinese text in
        // both columns.
        if (r.item == item) return GbkText(english ? r.en : r.zh);
    }
    return {};
}

}  // namespace shelltext
