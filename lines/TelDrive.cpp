/*
 * Builds the program's line table from three cards and takes it down again. The constructor reads
 * the configuration, makes the cards, and numbers their lines consecutively in the order physical,
 * SIP, virtual; GetCall and FreeLines rely on that same order. The table registers itself as the
 * program-wide one for its lifetime. A status of -100 marks a start that failed before any card
 * was made, and the destructor then skips the shutdown.
 */
#include "TelDrive.h"

#include "LineExchange.h"

#include "EngineText.h"
#include "LineCall.h"
#include "Notice.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "SoundDevice.h"
#include "TextConv.h"
#include "SipCard.h"
#include "SysInfoCmds.h"
#include "VirCard.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

const char* LineTypeName(int type) {
    static const char* const kNames[] = {"VIR ", "A_EX", "A_IN", "REC ", "DIG ", "H323", "SIP ", "VOIP", "FAX "};
    // Types outside 0 to 8 give "OTH ", including the -1 that WriteLinesList uses for a line
    // without a call.
    return type >= 0 && type <= 8 ? kNames[type] : "OTH ";
}

TagTelDrive::TagTelDrive(const char* cfgFile, TagRunCfg* cfg, CardFactory makeCard1) : cfg_(cfg) {
    SetLineTable(this);
    LogMsgAlways(SysVersionText().c_str());
    RawLog(SysVersionText().c_str());
    std::string problem;
    if (cfg && cfgFile) {
        const int r = ReadCfgFile(cfgFile, cfg, &problem);
        if (r < 0) {
            // An overlap has been shown by the reader already, with its entries and lines.
            // A name without a folder is looked for in the current one, which the message names.
            std::error_code ec;
            const std::string folder = plat::Utf8ToGbk(std::filesystem::current_path(ec).string());
            const std::string msg = r == -3 ? problem
                                            : std::string("\"") + cfgFile + "\" File Open Error (folder " + folder +
                                                  "): " + problem + ".";
            LogMsgAlways(msg.c_str());
            // Result -3 is an overlap the user has already been shown, so it is only logged; other
            // errors also raise a notice.
            if (r != -3) plat::ShowNotice(msg, "Harbrook System");
            status = -100;
            return;
        }
    }
    RawLog("MakeCardDrive() ...");
    phyCard_ = makeCard1 ? makeCard1() : std::make_unique<TagSipDrive>(TagSipDrive::kLines, SipCfg());
    RawLog("MakeCardDrive() OK.");
    sipCard_ = std::make_unique<TagSipNoneDrive>();
    if (cfg) SetSoundDevices(cfg->soundOut, cfg->soundIn);
    virCard_ = cfg ? std::make_unique<TagVirCard>(cfg->virLinesNum, cfg->languageType == 1)
                   : std::make_unique<TagVirCard>(1, false);
    RawLog("Init Lines ...");
    // This order defines the global line numbers. With 1024 lines on the first card and none on
    // the second, the first virtual line is 1024.
    for (TagHbCard* card : {phyCard_.get(), sipCard_.get(), virCard_.get()}) {
        for (int i = 0; i < card->telCount; ++i) {
            TagTelLine* line = card->MakeLine(i, linesCount);
            // The table takes ownership. Null entries are kept so that an index in lines_ stays
            // equal to the global line number.
            lines_.emplace_back(line);   // a card that makes no line leaves a null entry
            ++linesCount;
        }
    }
    // The configured total can only lower the count. The lines above it stay in lines_ and can
    // still be reached through Line and GetCall, but the list and the report below stop at the new
    // count.
    if (cfg && cfg->totalLinesNum > 0 && cfg->totalLinesNum < linesCount) linesCount = cfg->totalLinesNum;
    if (cfg && cfgFile) ReportLinesBeyond(cfgFile);
    status = 0;
    RawLog("Driver OK.");
    LogMsg("Driver OK.");
    WriteLinesList();
}

void TagTelDrive::ReportLinesBeyond(const char* cfgFile) const {
    for (const CfgLineList& e : ReadLineLists(cfgFile)) {
        std::vector<int> beyond;
        // Line numbers start at 0, so with 100 lines an entry listing 98 to 101 is reported for
        // 100 and 101.
        for (int n : e.lines)
            if (n >= linesCount) beyond.push_back(n);
        if (beyond.empty()) continue;
        const std::string msg = std::string(cfgFile) + " line " + std::to_string(e.fileLine) + ": \"" + e.text +
                                "\" lists line(s) " + LineRangesText(beyond) + " beyond the last line " +
                                std::to_string(linesCount - 1) + "; they are not loaded.";
        LogMsgAlways(msg.c_str());
        plat::ShowNotice(msg, "Harbrook System");
    }
}

TagTelDrive::~TagTelDrive() {
    SetLineTable(nullptr);
    if (status == -100) return;
    // The flag is set before the join so that the reload thread can see it and finish; lines are
    // closed only once that thread has ended.
    abort_ = true;
    reloadThread_.Join();
    RawLog("Driver Close...");
    RawLog("CloseAllTelLine()...");
    CloseAllTelLine();
    RawLog("CloseAllTelLine() OK.");
    // Lines go before their cards, because FreeLines still reads each card's telCount and the
    // cards' shutdown should find no call objects left.
    FreeLines();
    virCard_.reset();
    RawLog("delete pVirCard OK.");
    sipCard_.reset();
    RawLog("delete pSipCard OK.");
    phyCard_.reset();
    RawLog("delete pPhyCard OK.");
    RawLog("Driver Closed.");
}

void TagTelDrive::FreeLines() {
    size_t at = 0;
    const char* const kDone[] = {"pPhyCard->FreeLine() OK.", "pSipCard->FreeLine() OK.", "pVirCard->FreeLine() OK."};
    int k = 0;
    for (TagHbCard* card : {phyCard_.get(), sipCard_.get(), virCard_.get()}) {
        // One running index crosses all three cards, so the card order must match the
        // constructor's, as must the texts in kDone. The size check stops the walk at the end of
        // the table.
        for (int i = 0; i < card->telCount && at < lines_.size(); ++i, ++at) {
            if (lines_[at]) lines_[at]->pCall.reset();   // the call object goes before its line
            lines_[at].reset();
        }
        RawLog(kDone[k++]);
    }
}

TagTelLine::~TagTelLine() = default;

TagTelLine* TagTelDrive::Line(int n) const {
    return n >= 0 && static_cast<size_t>(n) < lines_.size() ? lines_[n].get() : nullptr;
}

// Finds the card by comparing the number with the running totals of telCount: with 1024, 0 and 4
// lines, number 1025 is virtual and 1028 is out of range, type 255. The type is written even when
// null is returned. A missing line is logged, while a line that merely has no call gives null
// silently.
TagHbCall* TagTelDrive::GetCall(int line, uint8_t* type) const {
    const int p = phyCard_ ? phyCard_->telCount : 0, s = sipCard_ ? sipCard_->telCount : 0,
              v = virCard_ ? virCard_->telCount : 0;
    uint8_t t = 255;
    if (line >= 0 && line < p) t = PHY_LINE_TYPE;
    else if (line >= p && line < p + s) t = SIP_LINE_TYPE;
    else if (line >= p + s && line < p + s + v) t = VIR_LINE_TYPE;
    if (type) *type = t;
    TagTelLine* l = t == 255 ? nullptr : Line(line);
    if (!l) {
        LogMsgF("TagTelDrive::GetCall(ch=%d): pPhyCard->telCount=%d, pSipCard->telCount=%d, pVirCard->telCount=%d",
                line, p, s, v);
        return nullptr;
    }
    return l->pCall.get();
}

void TagTelDrive::WriteLinesList() const {
    FILE* f = std::fopen("LinesList.txt", "w");
    if (!f) return;
    struct Group {
        std::string key;
        int type, first, last;
    };
    std::vector<Group> groups;
    auto record = [&groups](int type, int first, int last) {
        char key[64];
        // The key starts with the type name, so sorting groups the summary by type. Zero padding
        // makes text order follow the line numbers up to 999.
        std::snprintf(key, sizeof key, "%s %03d-%03d", LineTypeName(type), first, last);
        groups.push_back({key, type, first, last});
    };
    std::fprintf(f, "linesCount: %d\n", linesCount);
    std::fputs(GbkText("线路号  类型  名称\n").c_str(), f);
    const std::string dashes(36, '-'), equals(46, '=');
    int prevType = -1, groupStart = 0;
    for (int i = 0; i < linesCount; ++i) {
        TagTelLine* l = Line(i);
        int t = l && l->pCall ? l->pCall->LineType() : -1;
        if (i == 0 || t != prevType) {
            std::fprintf(f, "%s\n", dashes.c_str());
            if (i > 0) record(prevType, groupStart, i - 1);
            groupStart = i;
        }
        std::fprintf(f, "%6d  %4s  %s\n", i, LineTypeName(t), l ? l->name.c_str() : "");
        prevType = t;
    }
    std::fprintf(f, "%s\n", equals.c_str());
    // The loop records a run only when the next one begins, so the last is closed here; an empty
    // table has none.
    if (linesCount > 0) record(prevType, groupStart, linesCount - 1);
    std::fputs(GbkText("线路统计：\n").c_str(), f);
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.key < b.key; });
    for (const Group& g : groups)
        std::fprintf(f, "%d-%d = %s (%d)\n", g.first, g.last, LineTypeName(g.type), g.last - g.first + 1);
    std::fprintf(f, "%s\n", equals.c_str());
    std::fclose(f);
}
