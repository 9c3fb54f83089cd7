/*
 * Checks how a configured account line becomes a registration entry and how that entry is found
 * again. A comma-separated value goes through AddRegLine, which fills in defaults, resolves the
 * host, deciphers the password and stores the entry under its id, or refuses the line with a
 * negative code. ReadSipCfg does this for the reg keys of a configuration file, RegisterAll hands
 * the entries to the SIP stack, and CheckAcc searches the process-wide list. The CheckAcc test
 * works on that shared list and so clears it before and after; the other tests use lists of their
 * own.
 */
#include "EngineText.h"
#include "LinesTestDir.h"
#include "ProgramLog.h"
#include "SipAccounts.h"
#include "SipCfg.h"

#include <gtest/gtest.h>

namespace {

// RC4 as a tool that writes enciphered passwords applies it: "^^" and two hex digits per byte.
std::string Encipher(const std::string& account, const std::string& plain) {
    std::string b = plain;
    // RC4 is its own inverse, so the same operation enciphers here and deciphers when the line is
    // read; the account is the key.
    Rc4Crypt(account, b);
    std::string out = "^^";
    char h[3];
    // unsigned keeps a byte of 0x80 or more from being sign-extended, which would print as
    // ffffff80 and be cut to ff by the three-byte buffer.
    for (unsigned char c : b) {
        std::snprintf(h, sizeof h, "%02x", c);
        out += h;
    }
    return out;
}

TEST(SipAccounts, AccountLineFieldsAndDefaults) {
    struct Case {
        const char* value;
        int result;
        const char* aor;
        const char* authUser;
        const char* serverUri;
        const char* preAuth;
        int expires, looseRoute, regFlag;
    } cases[] = {
        {"1,8001,pw,10.0.0.1,5060", 7, "sip:8001@10.0.0.1", "8001", "sip:10.0.0.1:5060", "", 3600, 0, 1},
        // blanks go everywhere, also inside a field
        {" 1 , 80 02 , pw , 10.0.0.1 , 5060 ", 7, "sip:8002@10.0.0.1", "8002", "sip:10.0.0.1:5060", "", 3600, 0, 1},
        // two trailing commas: six fields, the sixth empty keeps its default
        {"0,8003,pw,10.0.0.1,5060,,", 7, "sip:8003@10.0.0.1", "8003", "sip:10.0.0.1:5060", "", 3600, 0, 0},
        {"1,8004,pw,10.0.0.2,5070,auth4,example.org,1,1,300", 7, "sip:8004@example.org", "auth4",
         "sip:10.0.0.2:5070", "sip:example.org", 300, 1, 1},
        {"1,8005,pw,10.0.0.1,5060,,,,,200", 7, "sip:8005@10.0.0.1", "8005", "sip:10.0.0.1:5060", "", 3600, 0, 1},
        {"1,8006,pw,localhost,5060", 7, "sip:8006@127.0.0.1", "8006", "sip:127.0.0.1:5060", "", 3600, 0, 1},
        {"1,8007,pw,10.0.0.1", -3, "", "", "", "", 0, 0, 0},
        {"1,8008,pw,no-such-host.invalid,5060", -5, "", "", "", "", 0, 0, 0},
        {"1,,^^0a0b,10.0.0.1,5060", -6, "", "", "", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh list per row, because every row uses id 7 and a second entry with that id would
        // be refused with -2.
        TagSipRegCtrl list;
        EXPECT_EQ(AddRegLine(list, 7, c.value), c.result) << c.value;
        if (c.result < 0) {
            EXPECT_EQ(list.Count(), 0);
            continue;
        }
        const TagSipReg* r = list.FindById(7);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->aor, c.aor) << c.value;
        EXPECT_EQ(r->authUser, c.authUser) << c.value;
        EXPECT_EQ(r->serverUri, c.serverUri) << c.value;
        EXPECT_EQ(r->registrarUri, std::string("sip:") + (std::string(c.aor).substr(std::string(c.aor).find('@') + 1)));
        EXPECT_EQ(r->preAuthUri, c.preAuth) << c.value;
        EXPECT_EQ(r->expires, c.expires) << c.value;
        EXPECT_EQ(r->looseRoute, c.looseRoute) << c.value;
        EXPECT_EQ(r->regFlag, c.regFlag) << c.value;
        EXPECT_EQ(r->password, "pw");
        EXPECT_FALSE(r->registered);
    }
    TagSipRegCtrl list;
    // Five fields hold four commas, and 26 more make 30, hence one field more than that.
    EXPECT_EQ(AddRegLine(list, 8, "1,8009,pw,10.0.0.1,5060" + std::string(26, ',') + "1"), -4);   // 31 fields
    EXPECT_EQ(AddRegLine(list, 8, "1," + std::string(200, 'a') + ",pw,10.0.0.1,5060"), -4);
    EXPECT_EQ(AddRegLine(list, 0, "1,a,p,10.0.0.1,5060"), -1);
    EXPECT_EQ(AddRegLine(list, 3, "1,a,p,10.0.0.1,5060"), 3);
    EXPECT_EQ(AddRegLine(list, 3, "1,b,p,10.0.0.1,5060"), -2);   // the first line with an id wins
    EXPECT_EQ(list.FindById(3)->account, "a");
}

TEST(SipAccounts, EncipheredPasswords) {
    // The published RC4 vector: key "Key", "Plaintext" -> bbf316e8d940af0ad3.
    std::string out;
    EXPECT_EQ(DecodeRegPassword("Key", "^^bbf316e8d940af0ad3", out), 9);
    EXPECT_EQ(out, "Plaintext");
    EXPECT_EQ(DecodeRegPassword("Key", "^^bbf316e8d940af0ad3f", out), 9);   // an odd last digit is ignored
    EXPECT_EQ(out, "Plaintext");
    // Without a leading ^^ and at least one full pair of digits the text counts as plain: the
    // result is 0 and the text comes back unchanged.
    for (const char* asWritten : {"^^", "^^a", "plain^^", ""}) {
        EXPECT_EQ(DecodeRegPassword("Key", asWritten, out), 0);
        EXPECT_EQ(out, asWritten);
    }
    TagSipRegCtrl list;
    ASSERT_EQ(AddRegLine(list, 1, "1,8001," + Encipher("8001", "s3cret!") + ",10.0.0.1,5060"), 1);
    EXPECT_EQ(list.FindById(1)->password, "s3cret!");
}

TEST(SipAccounts, ReadFromSipCfgWithoutLoggingPasswords) {
    LinesTestDir dir;
    g_logLevel = -1;   // every line, fixed file name
    OpenProgramLog("prog.log", 0, true, -1);
    dir.Write("SipCfg.ini",
              "reg7 = 1,8001,topsecret,127.0.0.1,5060\n"
              "Reg07 = 1,8002,topsecret2,127.0.0.1,5060\n"   // the same id 7: refused
              "REG9x = 0,8003,topsecret3,127.0.0.1,5060\n"
              "regX = 1,8004,topsecret4,127.0.0.1,5060\n"    // id 0: refused
              "regAccount = 8005\n"                          // a recognised key, no account
              "reg11 = 1,8006,topsecret5,127.0.0.1\n"        // four fields: refused
              "outProxyAddr = localhost\n");
    TagSipCfg cfg;
    TagSipRegCtrl list;
    ASSERT_EQ(ReadSipCfg("SipCfg.ini", cfg, &list), 0);
    // Only reg7 and REG9x survive: the key matches in upper or lower case and its number ends at
    // the first non-digit, so 9x is id 9.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.List()[0].id, 7);
    EXPECT_EQ(list.List()[1].id, 9);
    EXPECT_EQ(list.List()[1].regFlag, 0);
    EXPECT_EQ(cfg.outProxyAddr, "127.0.0.1");
    cfg.sipIpAddr = "127.0.0.1";
    list.RegisterAll(cfg);   // the stack is not started: it refuses, and the refusal is logged
    // Set once the entry has been handed to the stack; it does not mean the registration
    // succeeded, as this one was refused.
    EXPECT_TRUE(list.List()[0].registered);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    CloseProgramLog();
    const std::string log = dir.Read("prog.log");
    // The log is in GBK, so the search text is converted to it first.
    EXPECT_NE(log.find(GbkText("配置注册参数不正确, 注册id已经存在, id=7")), std::string::npos);
    EXPECT_NE(log.find(GbkText("配置注册参数不正确, 注册id必须大于0, id=0")), std::string::npos);
    EXPECT_NE(log.find(GbkText("配置注册参数不正确, n=4")), std::string::npos);
    // An entry with flag 1 is registered, one with flag 0 is only set as an account, so the two
    // leave different log lines.
    EXPECT_NE(log.find("sip_account_register(id=7, acc=8001): "), std::string::npos);
    EXPECT_NE(log.find("sip_account_set(id=9, acc=8003): "), std::string::npos);
    // Every password in the file begins with topsecret, so one search covers them all, those on
    // refused lines included.
    EXPECT_EQ(log.find("topsecret"), std::string::npos) << log;
    g_logLevel = 0;
    dir.Write("SipCfg2.ini", "outProxyAddr = no-such-host.invalid\n");   // logged and skipped
    TagSipCfg c2;
    ASSERT_EQ(ReadSipCfg("SipCfg2.ini", c2), 0);
    EXPECT_EQ(c2.outProxyAddr, "");
}

TEST(SipAccounts, CheckAccMatchesAccountAorOrAuthUserFirstInFileOrder) {
    TagSipRegCtrl& list = SipAccounts();
    list.Clear();
    ASSERT_EQ(AddRegLine(list, 4, "0,8001,pw,10.0.0.1,5060,shared"), 4);
    ASSERT_EQ(AddRegLine(list, 5, "0,8002,pw,10.0.0.1,5060,shared"), 5);
    ASSERT_EQ(AddRegLine(list, 6, "1,8003,pw,10.0.0.1,5060"), 6);
    EXPECT_EQ(CheckAcc("SHARED"), 4);                 // auth user, any case, first entry
    EXPECT_EQ(CheckAcc("8002"), 5);                   // account; no registration asked for
    EXPECT_EQ(CheckAcc("sip:8002@10.0.0.1"), 5);      // address of record
    EXPECT_EQ(CheckAcc("8003"), -6);                  // registers, but the stack has not registered it
    EXPECT_EQ(CheckAcc("9999"), 0);
    list.Clear();
}

}  // namespace
