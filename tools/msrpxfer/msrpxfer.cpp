// msrpxfer: sends or receives one file over MSRP through libHbrMsrpApi.so. The SDP offer and
// answer travel through files that the two sides share (written whole by rename).
//
//   msrpxfer send --file PATH --offer OUT --answer IN [options]
//   msrpxfer recv --offer IN --answer OUT [--name-by-id] [options]
// options: --ip A (127.0.0.1)  --port N (0 = 7654)  --passive 0|1  --dir SAVEDIR  --timeout SEC
//
// Exit status 0 when the whole file went through (state 2, bytes done = size), 1 otherwise,
// 2 on bad usage.
#include "HbrMsrpApi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Options {
    std::string mode, ip = "127.0.0.1", dir, file, offer, answer;
    int port = 0, passive = 0, timeoutSec = 60, nameById = 0;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: msrpxfer send --file PATH --offer OUT --answer IN [options]\n"
                 "       msrpxfer recv --offer IN --answer OUT [--name-by-id] [options]\n"
                 "options: --ip A --port N --passive 0|1 --dir SAVEDIR --timeout SEC\n");
    return 2;
}

bool WriteWhole(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        if (!f) return false;
        f << text;
        if (!f) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool WaitRead(const std::string& path, std::string& text, int timeoutSec) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream f(path, std::ios::binary);
        if (f) {
            std::stringstream ss;
            ss << f.rdbuf();
            text = ss.str();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int WaitDone(int session, int timeoutSec) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    int done = 0, size = 0, state = 0;
    while (std::chrono::steady_clock::now() < end) {
        state = HbrMsrpFileCheck(session, &done, &size);
        if (state == 2 || state < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("state=%d done=%d size=%d\n", state, done, size);
    HbrMsrpFileEnd(session);
    return state == 2 && done == size ? 0 : 1;
}

int Send(const Options& o) {
    char name[1024] = "";
    char tid[512];
    char sdp[4096];
    int size = 0;
    int s = HbrMsrpFileSend(o.file.c_str(), name, sizeof name, tid, sizeof tid, &size, sdp,
                            sizeof sdp);
    if (!s) {
        std::fprintf(stderr, "msrpxfer: cannot offer '%s'\n", o.file.c_str());
        return 1;
    }
    std::printf("offer name=%s size=%d id=%s\n", name, size, tid);
    std::fflush(stdout);
    if (!WriteWhole(o.offer, sdp)) return 1;
    std::string answer;
    if (!WaitRead(o.answer, answer, o.timeoutSec)) {
        std::fprintf(stderr, "msrpxfer: no answer\n");
        HbrMsrpFileEnd(s);
        return 1;
    }
    if (HbrMsrpProcAnswer(answer.c_str()) != 0) {
        std::fprintf(stderr, "msrpxfer: answer matches no transfer\n");
        HbrMsrpFileEnd(s);
        return 1;
    }
    return WaitDone(s, o.timeoutSec);
}

int Recv(const Options& o) {
    std::string offer;
    if (!WaitRead(o.offer, offer, o.timeoutSec)) {
        std::fprintf(stderr, "msrpxfer: no offer\n");
        return 1;
    }
    char savePath[2048], name[1024], tid[512], sdp[4096];
    int size = 0;
    int s = HbrMsrpFileRecv(o.passive, offer.c_str(), o.nameById, savePath, sizeof savePath, name,
                            sizeof name, tid, sizeof tid, &size, sdp, sizeof sdp);
    if (!s) {
        std::fprintf(stderr, "msrpxfer: offer refused\n");
        return 1;
    }
    std::printf("save=%s name=%s size=%d id=%s\n", savePath, name, size, tid);
    std::fflush(stdout);
    if (!WriteWhole(o.answer, sdp)) return 1;
    HbrMsrpFileRecvStart(s, nullptr);
    return WaitDone(s, o.timeoutSec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    Options o;
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--name-by-id") {
            o.nameById = 1;
        } else if (!next(v)) {
            return Usage();
        } else if (a == "--ip") {
            o.ip = v;
        } else if (a == "--port") {
            o.port = std::atoi(v.c_str());
        } else if (a == "--passive") {
            o.passive = std::atoi(v.c_str());
        } else if (a == "--dir") {
            o.dir = v;
        } else if (a == "--file") {
            o.file = v;
        } else if (a == "--offer") {
            o.offer = v;
        } else if (a == "--answer") {
            o.answer = v;
        } else if (a == "--timeout") {
            o.timeoutSec = std::atoi(v.c_str());
        } else {
            return Usage();
        }
    }
    if ((o.mode != "send" && o.mode != "recv") || o.offer.empty() || o.answer.empty() ||
        (o.mode == "send" && o.file.empty()))
        return Usage();
    HbrMsrpInit(o.passive, o.ip.c_str(), o.port, o.dir.c_str(), 2);
    int rc = o.mode == "send" ? Send(o) : Recv(o);
    HbrMsrpClose();
    return rc;
}
