// The card of SIP lines: starts the SIP stack, the media engine and the MSRP library (in that
// order) with the settings of SipCfg.ini, makes its 1024 lines and shuts the libraries down in
// the reverse order when it is destroyed.
#pragma once
#include "LineSipOps.h"
#include "SipCfg.h"
#include "TelLine.h"

#include <vector>

class TagSipCall : public TagSipLineOps {
public:
    TagSipCall(int index, int global, const std::string& localAddr, int rtpBasePort, TagHbCard* card)
        : TagSipLineOps(global, card), index_(index), localAddr_(localAddr), rtpBasePort_(rtpBasePort) {}
    int Index() const { return index_; }

private:
    int index_;
    std::string localAddr_;
    int rtpBasePort_;
};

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
