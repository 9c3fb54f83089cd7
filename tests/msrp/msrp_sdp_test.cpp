#include "MsrpCtrl.h"
#include "MsrpNames.h"
#include "MsrpSdp.h"
#include "MsrpSession.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace msrp;

namespace {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/msrp_sdp_XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& Path() const { return path_; }
    std::string Make(const std::string& name, size_t bytes) const {
        std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'k');
        return p;
    }

private:
    std::string path_;
};

std::string Attr(const std::string& sdp, const std::string& name) {
    auto a = ParseSdpAttributes(sdp);
    return a.count(name) ? a[name] : "<none>";
}

}  // namespace

TEST(MsrpSdp, MimeTypes) {
    struct { const char* name; const char* type; } cases[] = {
        {"a.txt", "text/plain"},   {"photo.JPG", "image/jpeg"}, {"report.jpeg", "application/jpeg"},
        {"report.tiff", "image/tiff"}, {"x.gif", "image/gif"}, {"x.bmp", "image/bmp"},
        {"x.png", "image/png"},    {"v.WAV", "audio/wav"},      {"s.snd", "audio/snd"},
        {"a.b.pdf", "application/pdf"}, {"noext", "application/octet-stream"},
    };
    for (auto& c : cases) EXPECT_EQ(c.type, GetMimeType(c.name)) << c.name;
}

TEST(MsrpSdp, AttributesPathsAndSelectors) {
    std::string sdp = "v=0\r\na=path:msrp://1.2.3.4:40000/s1d;tcp\r\na=x:1\r\na=x:2:3\r\n"
                      "a=flag\r\na=" + std::string(600, 'n') + ":" + std::string(700, 'v') +
                      "\r\na=last:not taken";
    auto a = ParseSdpAttributes(sdp);
    EXPECT_EQ("2:3", a["x"]);
    EXPECT_EQ(1u, a.count("flag"));
    EXPECT_EQ(0u, a.count("last"));
    EXPECT_EQ(std::string(511, 'v'), a[std::string(511, 'n')]);

    MsrpPathParts p = ParseMsrpPath(a["path"]);
    EXPECT_EQ("1.2.3.4", p.host);
    EXPECT_EQ(40000, p.port);
    EXPECT_EQ("s1d", p.sessionId);
    EXPECT_EQ(0, ParseMsrpPath("msrp:/1.2.3.4:9/x").port);
    EXPECT_EQ("", ParseMsrpPath("msrp://host/x").host);

    FileSelector fs = ParseFileSelector("name:\"my file: v2.txt\" type:text/plain size:5121");
    EXPECT_EQ("my file: v2.txt", fs.name);
    EXPECT_EQ("text/plain", fs.type);
    EXPECT_EQ(5121, fs.size);
    EXPECT_EQ(0, ParseFileSelector("name:a").size);
}

TEST(MsrpNames, SafeNames) {
    struct { std::string in; bool ok; std::string out; } cases[] = {
        {"../x", true, "x"},
        {"..\\..\\etc\\passwd", true, "passwd"},
        {"/abs/path/a.txt", true, "a.txt"},
        {"\xd5\x5c.txt", true, "\xd5\x5c.txt"},  // a GBK pair whose second byte is '\'
        {"..", false, ""},
        {"dir/..", false, ""},
        {"", false, ""},
        {"dir/", false, ""},
        {"a\x01" "b", false, ""},
        {"a\x7f", false, ""},
    };
    for (auto& c : cases) {
        std::string out;
        EXPECT_EQ(c.ok, SafeFileName(c.in, out)) << c.in;
        if (c.ok) {
            EXPECT_EQ(c.out, out);
        }
    }
}

TEST(MsrpNames, UniqueNames) {
    TempDir d;
    std::string base = d.Path() + "/";
    EXPECT_EQ(base + "a.txt", MakeUniqueName(base + "a.txt"));
    d.Make("a.txt", 1);
    EXPECT_EQ(base + "a(1).txt", MakeUniqueName(base + "a.txt"));
    d.Make("a(1).txt", 1);
    EXPECT_EQ(base + "a(2).txt", MakeUniqueName(base + "a.txt"));
    d.Make("plain", 1);
    EXPECT_EQ(base + "plain(1)", MakeUniqueName(base + "plain"));
    ::mkdir((base + "sub").c_str(), 0755);
    EXPECT_EQ(base + "sub(1)", MakeUniqueName(base + "sub"));
}

TEST(MsrpSdp, OfferAndAnswer) {
    TempDir d;
    MsrpCtrl ctrl(0, "127.0.0.1", 40000, d.Path() + "/in", 2);
    std::string file = d.Make("photo.JPG", 1234);

    MsrpSession send(ctrl);
    ASSERT_TRUE(MakeSendSession(send, file, ""));
    const std::string& offer = send.localSdp;
    EXPECT_NE(std::string::npos, offer.find("m=message 40000 TCP/MSRP *\r\n"));
    EXPECT_NE(std::string::npos, offer.find("a=sendonly\r\n"));
    EXPECT_EQ("name:\"photo.JPG\" type:image/jpeg size:1234", Attr(offer, "file-selector"));
    EXPECT_EQ("render", Attr(offer, "file-disposition"));
    std::string date = Attr(offer, "file-date");
    EXPECT_EQ(0u, date.find("creation:\""));
    EXPECT_EQ(28u, date.size());  // creation:"YYYYMMDD hh:mm:ss"
    std::string path = Attr(offer, "path");
    EXPECT_EQ(0u, path.find("msrp://127.0.0.1:40000/"));
    EXPECT_EQ(";tcp", path.substr(path.size() - 4));
    EXPECT_EQ(send.transferId, Attr(offer, "file-transfer-id"));
    // 80 random bits or more in the session id.
    EXPECT_GE(ParseMsrpPath(path).sessionId.size(), 20u);

    // Another announced name stands in the selector; the type follows the real file.
    MsrpSession other(ctrl);
    ASSERT_TRUE(MakeSendSession(other, file, "holiday.txt"));
    EXPECT_EQ("name:\"holiday.txt\" type:image/jpeg size:1234", Attr(other.localSdp, "file-selector"));
    EXPECT_NE(ParseMsrpPath(Attr(other.localSdp, "path")).sessionId,
              ParseMsrpPath(path).sessionId);

    MsrpSession recv(ctrl);
    ASSERT_TRUE(MakeRecvSession(recv, offer, false));
    const std::string& answer = recv.localSdp;
    EXPECT_NE(std::string::npos, answer.find("a=recvonly\r\n"));
    EXPECT_EQ(Attr(offer, "file-selector"), Attr(answer, "file-selector"));
    EXPECT_EQ(send.transferId, Attr(answer, "file-transfer-id"));
    EXPECT_NE(path, Attr(answer, "path"));
    EXPECT_EQ(d.Path() + "/in\\photo.JPG", recv.path);
    EXPECT_EQ(path, recv.PeerPath());
    EXPECT_EQ(40000, recv.PeerPort());

    MsrpSession byId(ctrl);
    ASSERT_TRUE(MakeRecvSession(byId, offer, true));
    EXPECT_EQ(d.Path() + "/in\\" + send.transferId, byId.path);

    // The answer reaches the sender.
    EXPECT_EQ(send.transferId, AnswerTransferId(answer));
    ParsePeerSdp(send, answer);
    EXPECT_EQ(Attr(answer, "path"), send.PeerPath());
    EXPECT_EQ(40000, send.PeerPort());
}

TEST(MsrpSdp, RefusedFilesAndOffers) {
    TempDir d;
    MsrpCtrl ctrl(0, "127.0.0.1", 7654, d.Path(), 2);
    MsrpSession s1(ctrl), s2(ctrl), s3(ctrl), s4(ctrl);
    EXPECT_FALSE(MakeSendSession(s1, d.Path() + "/missing.txt", ""));
    EXPECT_FALSE(MakeSendSession(s2, d.Make("empty.txt", 0), ""));
    // Sizes pass the interface as int: a file of 2 GB is refused (a sparse one will do).
    std::string huge = d.Make("huge.bin", 0);
    ASSERT_EQ(0, ::truncate(huge.c_str(), 2147483648LL));
    MsrpSession s6(ctrl);
    EXPECT_FALSE(MakeSendSession(s6, huge, ""));
    ASSERT_EQ(0, ::truncate(huge.c_str(), 2147483647LL));
    EXPECT_TRUE(MakeSendSession(s6, huge, ""));
    std::string head = "a=path:msrp://127.0.0.1:9/p;tcp\r\na=file-transfer-id:t1\r\n";
    EXPECT_FALSE(MakeRecvSession(s3, head + "a=file-selector:name:\"big\" size:2147483648\r\n", false));
    EXPECT_FALSE(MakeRecvSession(s4, head + "a=file-selector:name:\"..\" size:5\r\n", false));
    MsrpSession s5(ctrl);
    ASSERT_TRUE(MakeRecvSession(s5, head + "a=file-selector:name:\"../../x\" size:5\r\n", false));
    EXPECT_EQ(d.Path() + "\\x", s5.path);
}

TEST(MsrpCtrlSettings, DefaultsAndSaveFolder) {
    MsrpCtrl a(1, "127.0.0.1", 0, "", 1);
    EXPECT_EQ(9, a.Port());  // no listener: the port of a connecting endpoint
    EXPECT_FALSE(a.HasListener());
    EXPECT_TRUE(MsrpCtrl(1, "127.0.0.1", 7654, "", 1).HasListener());
    EXPECT_EQ(2, a.WorkerCount());
    EXPECT_EQ("", a.SaveDir());
    EXPECT_EQ(0x0100007fu, a.LocalAddress());
    EXPECT_EQ("d:\\rec\\", MsrpCtrl(0, "1.2.3.4", 5, "d:\\rec", 0).SaveDir());
    EXPECT_EQ("/x/", MsrpCtrl(0, "1.2.3.4", 5, "/x/", 3).SaveDir());
    EXPECT_EQ("/x\\", MsrpCtrl(0, "1.2.3.4", 5, "/x\\", 3).SaveDir());
    EXPECT_EQ(3, MsrpCtrl(0, "1.2.3.4", 5, "/x", 3).WorkerCount());
}

// Two offers of one name: each receive owns a file of its own from the start.
TEST(MsrpSdp, SameNameReceivesGetFilesOfTheirOwn) {
    TempDir d;
    MsrpCtrl ctrl(0, "127.0.0.1", 7654, d.Path(), 2);
    std::string offer = "a=path:msrp://127.0.0.1:9/p;tcp\r\na=file-transfer-id:t1\r\n"
                        "a=file-selector:name:\"same.txt\" size:5\r\n";
    std::string p1, p2;
    {
        MsrpSession s1(ctrl), s2(ctrl);
        ASSERT_TRUE(MakeRecvSession(s1, offer, false));
        ASSERT_TRUE(MakeRecvSession(s2, offer, false));
        p1 = s1.path;
        p2 = s2.path;
        EXPECT_EQ(d.Path() + "\\same.txt", p1);
        EXPECT_EQ(d.Path() + "\\same(1).txt", p2);
        EXPECT_TRUE(PathExists(p1));
        EXPECT_TRUE(PathExists(p2));
        // Created meanwhile by someone else: never opened, the next name is taken.
        d.Make("x(1).txt", 3);
        std::string taken = d.Path() + "/x(1).txt";
        int fd = CreateUniqueFile(taken);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(d.Path() + "/x(1)(1).txt", taken);
    }
    // Sessions that never received leave no empty files behind.
    EXPECT_FALSE(PathExists(p1));
    EXPECT_FALSE(PathExists(p2));
}

TEST(MsrpSdp, PeerFieldsWithControlBytesAreRefused) {
    TempDir d;
    MsrpCtrl ctrl(0, "127.0.0.1", 7654, d.Path(), 2);
    const std::string path = "a=path:msrp://127.0.0.1:9/p;tcp\r\n";
    const std::string id = "a=file-transfer-id:t1\r\n";
    const std::string sel = "a=file-selector:name:\"a.txt\" type:text/plain size:5\r\n";
    struct { const char* what; std::string offer; } cases[] = {
        {"LF in the type", path + id + "a=file-selector:name:\"a.txt\" type:text/plain\na=path:"
                                       "msrp://6.6.6.6:1/x;tcp size:5\r\n"},
        {"LF in the transfer id", path + "a=file-transfer-id:t1\na=path:evil\r\n" + sel},
        {"tab in the name", path + id + "a=file-selector:name:\"a\tb.txt\" size:5\r\n"},
        {"ESC in the path", "a=path:msrp://127.0.0.1:9/p\x1b;tcp\r\n" + id + sel},
        {"DEL in the name", path + id + "a=file-selector:name:\"a\x7f.txt\" size:5\r\n"},
    };
    for (auto& c : cases) {
        MsrpSession s(ctrl);
        EXPECT_FALSE(MakeRecvSession(s, c.offer, true)) << c.what;
    }
    MsrpSession ok(ctrl);
    ASSERT_TRUE(MakeRecvSession(ok, path + id + sel, false));
    EXPECT_EQ(std::string::npos, ok.localSdp.find('\n' + std::string("a=path:msrp://6")));

    // An answer whose path would go into our To-Path is refused and changes nothing.
    std::string file = d.Make("f.bin", 9);
    MsrpSession send(ctrl);
    ASSERT_TRUE(MakeSendSession(send, file, ""));
    EXPECT_FALSE(ParsePeerSdp(send, "a=path:msrp://127.0.0.1:9/q;tcp\nTo-Path: x\r\n"));
    EXPECT_EQ("", send.PeerPath());
    EXPECT_EQ(0, send.PeerPort());
    EXPECT_TRUE(ParsePeerSdp(send, "a=path:msrp://127.0.0.1:9/q;tcp\r\n"));
    EXPECT_EQ(9, send.PeerPort());
}
