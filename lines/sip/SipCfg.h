// The SIP side's settings from SipCfg.ini: listen address and ports, RTP base port, proxy mode,
// firewall, default outbound proxy, SDP audio list and MSRP settings. Account lines ("reg<N>")
// are parsed into the account list (SipAccounts.h).
#pragma once
#include <string>
#include <vector>

struct TagSipCfg {
    int isProxyMode = 0;
    int isAppFirewall = 0;
    std::string sipIpAddr = "0.0.0.0";
    int sipIpPort = 5060;
    int sipTcpPort = 5060;
    int rtpBasePort = 10500;
    int isSipTcp = 0;
    std::string outProxyAddr;
    int outProxyPort = 0;
    std::string sdpAudioList = "8,18,3,98";
    int msrpPort = 0;
    std::string msrpLocalPath;
    int msrpPoolNum = 0;
    int imQueueMax = 2000;              // unread instant messages kept at most
    int imQueueBytes = 4 * 1024 * 1024; // and their bytes at most
    int maxContactsPerUser = 10;   // registrations one user may hold at the registrar
    int accountLines = 0;   // account lines seen (their values, passwords included, are never logged)
};

class TagSipRegCtrl;

// Reads fileName into cfg and its account lines into accounts (when given): 0 read, -1 the file
// cannot be opened (cfg keeps its values).
int ReadSipCfg(const char* fileName, TagSipCfg& cfg, TagSipRegCtrl* accounts = nullptr);

// The payload types the media engine codes (PCMU 0, GSM 3, G.723 4, PCMA 8, G.729 18, iLBC 98).
bool MediaEngineCodes(int payloadType);
// Keeps in an SdpAudioList value only the entries that are payload types the media engine codes
// and gives one message for each entry left out (a name such as "PCMA", or a number such as 99).
// An empty list after the check: no call could have audio.
std::vector<std::string> CheckSdpAudioList(std::string& list);
