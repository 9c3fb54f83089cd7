/*
 * Decides before any line starts whether the program may run. The command line is handled first
 * and can end the program by its status; the settings check comes after both files are read and
 * the log is open, since its messages go to the log as well as to stderr.
 */
#include "StartChecks.h"

#include "CfgKeys.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "SipCard.h"
#include "SipCfg.h"
#include "TermText.h"

#include <cstring>
#include <string>

#ifndef HB_VERSION
// Used only when the build does not define a version itself.
#define HB_VERSION "1.0"
#endif

namespace {

const char kUsage[] =
    "Usage: HbTelSipRun [--help | --version]\n"
    "Runs the flows that HbTelRun.cfg lists on their telephone lines, with the SIP settings of\n"
    "SipCfg.ini; both files and the flows are read from the program's own folder. Without a\n"
    "display the program runs headless; SIGHUP reloads the flows, SIGTERM or SIGINT ends it.\n"
    "  --help     print this text and end\n"
    "  --version  print the program's version and end\n";

void Report(const std::string& msg) {
    LogMsgAlways(msg.c_str());
    plat::WriteTerminal(stderr, msg + "\n");
}

}  // namespace

// The first deciding argument wins: "--help --bad" returns 0, "--bad --help" returns 2.
// Single-dash options and plain words are skipped, so only unknown arguments with two dashes are
// refused.
int CommandLineAction(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(a, "--version")) {
            std::printf("HbTelSipRun %s\n", HB_VERSION);
            return 0;
        }
        // Qt's own options (-platform, -style ...) pass through to the window.
        if (a[0] == '-' && a[1] == '-') {
            std::fprintf(stderr, "HbTelSipRun: unknown option %s\n%s", a, kUsage);
            return 2;
        }
    }
    return -1;
}

bool CheckSettingsFiles() {
    for (const CfgKeyTable* t : {&RunCfgKeys(), &SipCfgKeys()})
        for (const std::string& m : UnknownKeyMessages(t->fileName, *t)) Report(m);
    for (const std::string& m : LineListMessages("HbTelRun.cfg")) Report(m);
    // A reference into the shared settings: the check below shortens the list in place, so the
    // original is copied first for the final message.
    std::string& list = SipCfg().sdpAudioList;
    const std::string given = list;
    for (const std::string& m : CheckSdpAudioList(list)) Report(m);
    if (!list.empty()) return true;
    Report("SipCfg.ini: SdpAudioList=" + given + " names no payload type the media engine codes: the program ends.");
    return false;
}
