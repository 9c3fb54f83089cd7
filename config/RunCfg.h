// The run configuration read from HbTelRun.cfg: one program-wide record that exists with its
// defaults from before the entry; readings only overwrite the keys the file names.
#pragma once
#include "LogFamily.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TagRunCfg {
    int isDispSente = 1;       // IS_DISP_SENTE: 0 nothing, 1 the script line, 2 its comment
    int virLinesNum = 2;       // VIR_LINES_NUM
    int totalLinesNum = 0;     // TOTAL_LINES_NUM
    std::string title1 = "\xD3\xC3\xBB\xA7\xCF\xFB\xCF\xA2" "1";  // TITLE1 "用户消息1" (GBK)
    std::string title2 = "\xD3\xC3\xBB\xA7\xCF\xFB\xCF\xA2" "2";
    std::string title3 = "\xD3\xC3\xBB\xA7\xCF\xFB\xCF\xA2" "3";
    std::string formTitle;     // FORM_TITLE
    std::string showEventName; // FORM_TITLE + " Show"
    std::string quitEventName; // FORM_TITLE + " Quit"
    uint8_t languageType = 0;  // LANGUAGE_TYPE: 1 English, 0 Chinese
    uint8_t isShowForm = 1;    // IS_SHOW_FORM
    int colGroupNum = 1;       // COL_GROUP_NUM (1..10)
    int monitorPort = 2004;    // MONITOR_PORT
    int monitorMaxConn = 0;    // MONITOR_MAX_CONN
    std::string monitorIp = "127.0.0.1";  // MONITOR_IP: the monitor server's listen address
    std::string monitorAllow;  // MONITOR_ALLOW: peers that may connect; empty the listen host only
    int httpPendingBodyMb = 16;  // HTTP_PENDING_BODY_MB: request bodies waiting for flows, in all
    int maxLineNo = 0;         // highest line number named in a line list
    int isWriteLog = 0;        // IS_WRITE_LOG (log level)
    int isImmediateLog = 1;    // IS_IMMEDIATE_LOG
    int isDispTalkTime = 0;    // IS_DISP_TALKTIME
    int loadDelay = 125;       // LOAD_DELAY, ms
    int dispDelay = 500;       // DISP_DELAY, ms
    std::vector<std::string> scripts;  // flow scripts of the line lists (upper-cased)
    std::string logFile = "msg_log.txt";  // LOG_FILE
    int logSize = 2100000;     // LOG_SIZE, bytes
    int logKeepFiles = kDefaultLogKeepFiles;  // LOG_KEEP_FILES: rotated files kept per log
    int maxMsgNum = 2048;      // MAX_MSG_NUM
    std::string soundOut = "default", soundIn = "default";  // SOUND_OUT_DEVICE, SOUND_IN_DEVICE
};

// Settings of the database services that HbTelRun.cfg carries.
struct TagDbCfg {
    int dbMaxConn = 0;         // DB_MAX_CONN
    int dbBitfieldIsDigit = 0; // DB_BITFIELD_IS_DIGIT
};

extern TagRunCfg g_runCfg;
extern TagDbCfg g_dbCfg;
// Program-wide limit of the message lists; MAX_MSG_NUM sets it when the file is read.
extern std::atomic<int> g_maxMsgListNum;

// Reads HbTelRun.cfg into cfg: 0 read; -1 cfg missing; -2 the file cannot be opened; -3 a line
// is named in two line lists (a notice naming the entries and lines is shown and the reading
// stops there). problem, when given, receives what went wrong: the system's reason when the file
// cannot be opened, the notice's text for an overlap, or nothing.
int ReadCfgFile(const char* fileName, TagRunCfg* cfg, std::string* problem = nullptr);

// One line-list entry of the file: its line number in the file (from 1), the entry as written
// (blanks and comment removed) and the line numbers its key lists.
struct CfgLineList {
    int fileLine = 0;
    std::string text;
    std::vector<int> lines;
};
// The line-list entries of the file in order; empty when it cannot be opened.
std::vector<CfgLineList> ReadLineLists(const char* fileName);
// Line numbers as short text: sorted, each run of consecutive numbers as "a-b" ("5, 7-9").
std::string LineRangesText(std::vector<int> lines);

// One configuration line as the readers see it: every space and tab removed, cut at the line
// end, and cut at the first "/" when a second "/" follows it. The file's lines are read in
// pieces of at most kCfgLineMax characters.
constexpr int kCfgLineMax = 511;
std::string CleanCfgLine(const char* raw);

// Expands a line-list key ("0-1023", "1+9", "0*6", "1,4,7") into line numbers in the order
// written: "-" every line of the range, "+" its odd lines, "*" its even lines, both ends
// included. At most kMaxLineListNum numbers; the rest of a longer key is left out.
constexpr size_t kMaxLineListNum = 5120;
void ParseLineList(const char* key, std::vector<int>& lines);
// What is wrong with a line-list key ("a character \"x\" that no list has", "the range 7-0 is
// reversed", "an empty item", ...), or empty when it is well formed. A faulty list loads no line.
std::string LineListProblem(const std::string& key);
// One message per faulty line list of the file (its line, the entry and what is wrong).
std::vector<std::string> LineListMessages(const char* fileName);
