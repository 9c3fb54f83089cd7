/*
 * Checks the peer account file, the message framing and ciphering that depend on it, and the log
 * lines they write. Tests fill the shared account table by AddVosAccPwd or from a file, then
 * encode and decode by peer address; the entry's type decides between a framed message (1) and a
 * bare ciphered one (2), and an unlisted address passes text through. A Python script serves as a
 * second implementation to compare bytes with. Since the table outlives a test, each one holds a
 * TableReset.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "VosCrypt.h"

namespace fs = std::filesystem;

namespace {

const std::string kMsg =
    "OPTIONS sip:100@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-1\r\n"
    "Call-ID: abc\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

// Clears the table from a destructor so that it also happens when a failed ASSERT leaves the test
// early.
struct TableReset {
    ~TableReset() { VosAccTable().Clear(); }
};

// Binary mode keeps CR LF and cipher bytes as they are. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
// The temporary stream closes at the end of the statement, so the file is complete before another
// process reads it.
void WriteAll(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

fs::path Script() { return fs::path(HB_SOURCE_DIR) / "tests/sip/ks_frame.py"; }

bool HavePython() { return std::system("python3 -c 'import struct' >/dev/null 2>&1") == 0; }

}  // namespace

TEST(VosFile, LinesAndComments) {
    TableReset reset;
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("vos_" + std::to_string(getpid()));
    fs::create_directories(dir);
    WriteAll(dir / "TruckSecAcc.ini",
             "// peers\r\n"
             " 10.0.0.5 =\t1, acc 5 , pass/word\r\n"   // spaces dropped; '/' alone is no comment
             "10.0.0.6=2,acc6,key6 // comment\r\n"
             "10.0.0.7=3,acc7,key7\r\n"                 // bad type
             "10.0.0.8=1,acc8\r\n"                      // too few fields
             "no equals sign\r\n"
             "10.0.0.6=1,acc6b,key6b\n");               // replaces the earlier line
    // Bad lines are skipped without failing the load; only a file that cannot be read gives -1, as
    // checked below.
    EXPECT_EQ(LoadTruckSecAcc((dir / "TruckSecAcc.ini").string()), 0);
    std::string acc;
    EXPECT_EQ(GetVosAccPwd("10.0.0.5", &acc, nullptr), 1);
    EXPECT_EQ(acc, "acc5");
    EXPECT_EQ(GetVosAccPwd("10.0.0.6", &acc, nullptr), 1);
    EXPECT_EQ(acc, "acc6b");
    EXPECT_EQ(GetVosAccPwd("10.0.0.7", nullptr, nullptr), 0);
    EXPECT_EQ(GetVosAccPwd("10.0.0.8", nullptr, nullptr), 0);
    EXPECT_EQ(VosAccTable().Size(), 2u);
    // The password of 10.0.0.5 is "pass/word" without the CR of the Windows line end.
    AddVosAccPwd("ref", "acc5", "pass/word", 1);
    std::string a, b;
    // Both entries have type 1 and account acc5, so equal frames show that the passwords are equal
    // too.
    VosEncodeMsg("10.0.0.5", kMsg.data(), int(kMsg.size()), a);
    VosEncodeMsg("ref", kMsg.data(), int(kMsg.size()), b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(LoadTruckSecAcc((dir / "missing.ini").string()), -1);
    fs::remove_all(dir);

    // Blanks inside a field go and the empty piece after a last comma is dropped, but an empty
    // field in the middle stays, so later fields keep their positions.
    EXPECT_EQ(ParseVosAccLine("1, a b ,c,"), (std::vector<std::string>{"1", "ab", "c"}));
    EXPECT_EQ(ParseVosAccLine("1,,c"), (std::vector<std::string>{"1", "", "c"}));
}

TEST(VosCodec, FramesAndChecks) {
    TableReset reset;
    AddVosAccPwd("10.0.0.5", "vosacc", "secret", 1);
    AddVosAccPwd("10.0.0.6", "x", "other", 2);
    std::string out, back;
    const int len = int(kMsg.size());
    // Unlisted: unchanged both ways.
    EXPECT_EQ(VosEncodeMsg("10.0.0.9", kMsg.data(), len, out), len);
    EXPECT_EQ(out, kMsg);
    // Framed: header, account block, the same bytes for the same text.
    const int n = VosEncodeMsg("10.0.0.5", kMsg.data(), len, out);
    // Ten fixed bytes (six of header, two of length, two before the account name) plus the six
    // letters of vosacc: the 135-byte message becomes 151 bytes.
    ASSERT_EQ(n, len + 10 + 6);
    EXPECT_EQ(out.substr(0, 6), std::string("KS\0\0\0\1", 6));
    // Big-endian count of all that follows the length field: type byte, name length, name and
    // message, here 2 + 6 + 135 = 143.
    EXPECT_EQ((uint8_t(out[6]) << 8) | uint8_t(out[7]), len + 6 + 2);
    EXPECT_EQ(out.substr(8, 8), std::string("\1\6vosacc", 8));
    std::string again;
    // The second run must match the first, so no cipher state may carry over from one message to
    // the next.
    VosEncodeMsg("10.0.0.5", kMsg.data(), len, again);
    EXPECT_EQ(again, out);
    EXPECT_EQ(VosDecodeMsg("10.0.0.5", out.data(), n, back), len);
    EXPECT_EQ(back, kMsg);
    // A listed type-1 peer may send plain SIP.
    EXPECT_EQ(VosDecodeMsg("10.0.0.5", kMsg.data(), len, back), len);
    EXPECT_EQ(back, kMsg);
    // Plain RC4 round trip; plain SIP from a type-2 peer becomes garbage.
    EXPECT_EQ(VosEncodeMsg("10.0.0.6", kMsg.data(), len, out), len);
    EXPECT_NE(out, kMsg);
    VosDecodeMsg("10.0.0.6", out.data(), len, back);
    EXPECT_EQ(back, kMsg);
    // A type-2 message has no header to tell ciphered from plain, so the decoder applies the key
    // to whatever arrives.
    VosDecodeMsg("10.0.0.6", kMsg.data(), len, back);
    EXPECT_NE(back.substr(0, 7), "OPTIONS");

    // Broken frames come back unchanged; none is read past its end.
    std::string frame;
    VosEncodeMsg("10.0.0.5", kMsg.data(), len, frame);
    std::string tooLong = frame;
    // Turns the length 143 into 32655, far more than the frame holds.
    tooLong[6] = char(0x7f);
    EXPECT_EQ(VosDecodeMsg("10.0.0.5", tooLong.data(), int(tooLong.size()), back), int(tooLong.size()));
    EXPECT_EQ(back, tooLong);
    std::string bigName = frame;
    // Byte 9 is the account name's length; 200 runs past the 143 bytes the frame declares.
    bigName[9] = char(200);
    EXPECT_EQ(VosDecodeMsg("10.0.0.5", bigName.data(), int(bigName.size()), back), int(bigName.size()));
    EXPECT_EQ(VosDecodeMsg("10.0.0.7", frame.data(), int(frame.size()), back), int(frame.size()));
    std::string negative = frame;
    negative[6] = char(0x80);   // negative length
    EXPECT_EQ(VosDecodeMsg("10.0.0.5", negative.data(), int(negative.size()), back), int(negative.size()));
    // Header and account block only. The length 8 is consistent (2 + 6), yet no message bytes are
    // left, so the 16 bytes come back unchanged.
    std::string empty = frame.substr(0, 10 + 6);
    empty[6] = 0;
    empty[7] = 8;   // account only, no message
    EXPECT_EQ(VosDecodeMsg("10.0.0.5", empty.data(), int(empty.size()), back), int(empty.size()));
    // Tries every shorter prefix, from 0 to 150 bytes; the results are not compared.
    for (size_t cut = 0; cut < frame.size(); ++cut) VosDecodeMsg("10.0.0.5", frame.data(), int(cut), back);
    // A wrong account name is only logged: still deciphered with the listed key.
    std::string other = frame;
    other[10] = 'V';
    EXPECT_EQ(VosDecodeMsg("10.0.0.5", other.data(), int(other.size()), back), len);
    EXPECT_EQ(back, kMsg);
}

TEST(VosCodec, MatchesIndependentPythonImplementation) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    TableReset reset;
    AddVosAccPwd("10.0.0.5", "vosacc", "secret", 1);
    AddVosAccPwd("10.0.0.6", "x", "k2", 2);
    const fs::path dir = fs::temp_directory_path() / ("vospy_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string py = "python3 " + Script().string() + " ";
    WriteAll(dir / "msg", kMsg);
    // The "-" stands in the script's account argument for the type-2 peer, whose output carries no
    // account block.
    for (const auto& [ip, key, acc] : {std::tuple{"10.0.0.5", "secret", "vosacc"},
                                       std::tuple{"10.0.0.6", "k2", "-"}}) {
        SCOPED_TRACE(ip);
        std::string enc, dec;
        VosEncodeMsg(ip, kMsg.data(), int(kMsg.size()), enc);
        WriteAll(dir / "ours", enc);
        ASSERT_EQ(std::system((py + "decode " + key + " " + (dir / "ours").string() + " " +
                               (dir / "plain").string()).c_str()), 0);
        EXPECT_EQ(ReadAll(dir / "plain"), kMsg);
        ASSERT_EQ(std::system((py + "encode " + key + " " + acc + " " + (dir / "msg").string() +
                               " " + (dir / "theirs").string()).c_str()), 0);
        const std::string theirs = ReadAll(dir / "theirs");
        // Byte equality is stricter than a round trip, which would also pass if both of our
        // directions shared the same mistake.
        EXPECT_EQ(theirs, enc);
        EXPECT_EQ(VosDecodeMsg(ip, theirs.data(), int(theirs.size()), dec), int(kMsg.size()));
        EXPECT_EQ(dec, kMsg);
    }
    fs::remove_all(dir);
}

#include "SipLog.h"

TEST(VosCodec, ChecksGoToTheSipLog) {
    TableReset reset;
    const fs::path dir = fs::temp_directory_path() / ("voslog_" + std::to_string(getpid()));
    fs::create_directories(dir / "log");
    const fs::path old = fs::current_path();
    // The log is opened relative to the current folder, so the test moves into its own folder
    // first and moves back before deleting it.
    fs::current_path(dir);
    OpenSipLog();
    ASSERT_NE(g_sipLog.load(), nullptr);
    // Taken while the log is open, since the file is read only after CloseSipLog.
    const std::string name = g_sipLog.load()->CurrentFileName();
    AddVosAccPwd("10.0.0.5", "vosacc", "secret", 1);
    const std::string msg = "MESSAGE sip:a SIP/2.0\r\nCall-ID: x\r\n\r\n";
    std::string frame, back;
    VosEncodeMsg("10.0.0.5", msg.data(), int(msg.size()), frame);
    frame[6] = char(0x7f);
    VosDecodeMsg("10.0.0.5", frame.data(), int(frame.size()), back);
    CloseSipLog();
    const std::string log = ReadAll(dir / name);
    fs::current_path(old);
    fs::remove_all(dir);
    EXPECT_NE(log.find("VosEncodeMsg:sour msg ip=10.0.0.5, len=" + std::to_string(msg.size()) +
                       ", acc=vosacc"), std::string::npos) << log;
    // The frame is damaged only after encoding, so this entry comes from the decode, although its
    // text starts with VosEncodeMsg.
    EXPECT_NE(log.find("VosEncodeMsg:Check Err2"), std::string::npos) << log;
}
