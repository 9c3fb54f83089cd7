// The card of SIP lines: starts the SIP stack, the media engine and the MSRP library (in that
// order) with the settings of SipCfg.ini, makes its 1024 lines and shuts the libraries down in
// the reverse order when it is destroyed.
#pragma once
#include "SipCall.h"
#include "SipCfg.h"
#include "TelLine.h"

#include <vector>

class TagSipDrive : public TagHbCard {
public:
    static constexpr int kLines = 1024;
    // startLibs false makes the lines only (unit tests); state -1 when the SIP stack did not
    // start, -2 when the media engine did not.
    TagSipDrive(int count, const TagSipCfg& cfg, bool startLibs = true);
    ~TagSipDrive() override;
    int GetLineName(int index, std::string& out) override;
    TagTelLine* MakeLine(int index, int global) override;

private:
    TagSipCfg cfg_;
    bool started_ = false;   // the libraries were started by this card
    bool msrpStarted_ = false;
    bool ownsAccounts_ = false;   // the card of the program: empties the account list when it goes
    std::vector<TagSipCall*> calls_;   // not owned
};

// The program-wide SIP settings (read at start-up from SipCfg.ini).
TagSipCfg& SipCfg();
