// msrpxfer: sends or receives files over MSRP through libHbrMsrpApi.so. The SDP offer and
// answer travel through files that the two sides share (written whole by rename).
//
//   msrpxfer send --file PATH --offer OUT --answer IN [options]
//   msrpxfer recv --offer IN --answer OUT [--name-by-id] [options]
//   msrpxfer multi --job send:PATH:OUT:IN --job recv:IN:OUT ... [options]
//                  several transfers at once through one library; each line says "job N: ..."
// options: --ip A (127.0.0.1)  --port N (0 = none fixed)  --passive 0|1  --dir SAVEDIR  --timeout SEC
//          --log-dir DIR  --max-unbound N  --unbound-timeout-ms MS
//
// Exit status 0 when every file went through (state 2, bytes done = size), 1 otherwise,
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
#include <vector>

namespace {

// One transfer as a worker thread sees it. Both the single modes and multi mode end up as entries
// in Options::jobs, so Send and Recv need no knowledge of the mode. For "recv" the file member
// stays unused, because the save path comes back from the library.
struct Job {
    std::string kind, file, offer, answer;  // kind "send" or "recv"
    std::string tag;                        // "job N: " in multi mode
};

// Filled completely by main before any worker starts and only read afterwards, which is why the
// threads share it by reference without a lock.
struct Options {
    std::string mode, ip = "127.0.0.1", dir, file, offer, answer, logDir;
    int port = 0, passive = 0, timeoutSec = 60, nameById = 0, maxUnbound = 0, unboundMs = 0;
    std::vector<Job> jobs;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: msrpxfer send --file PATH --offer OUT --answer IN [options]\n"
                 "       msrpxfer recv --offer IN --answer OUT [--name-by-id] [options]\n"
                 "       msrpxfer multi --job send:PATH:OFFER:ANSWER --job recv:OFFER:ANSWER ...\n"
                 "options: --ip A --port N --passive 0|1 --dir SAVEDIR --timeout SEC\n"
                 "         --log-dir DIR --max-unbound N --unbound-timeout-ms MS\n");
    return 2;
}

// Writes to a temporary name in the same directory and then renames it, so a process polling in
// WaitRead sees either no file or the full text, never a half-written SDP.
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

// Polls every 20 ms until the file can be opened. Being openable counts as being complete, which
// holds only because the writer goes through WriteWhole. A file that is already there is taken at
// once, and a timeout of 0 fails without looking.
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

// Polls the session until it reports state 2, a negative state, or the deadline passes. All three
// ways out print the last values read and end the session here, so callers must not end it again.
int WaitDone(const Job& j, int session, int timeoutSec) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    int done = 0, size = 0, state = 0;
    while (std::chrono::steady_clock::now() < end) {
        state = HbrMsrpFileCheck(session, &done, &size);
        if (state == 2 || state < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("%sstate=%d done=%d size=%d\n", j.tag.c_str(), state, done, size);
    std::fflush(stdout);
    HbrMsrpFileEnd(session);
    // State 2 alone is not enough: state=2 done=900 size=1000 still counts as a failure.
    return state == 2 && done == size ? 0 : 1;
}

// Reports on both stdout and stderr, and returns 1 so that callers can hand the result straight
// back as the job's status.
int Fail(const Job& j, const char* what) {
    std::printf("%s%s\n", j.tag.c_str(), what);
    std::fflush(stdout);
    std::fprintf(stderr, "msrpxfer: %s%s\n", j.tag.c_str(), what);
    return 1;
}

// Publishes the offer, waits for the answer file, applies it and then follows the transfer. The
// timeout applies to each wait separately, so with 60 seconds a job can last about 120.
int Send(const Options& o, const Job& j) {
    char name[1024] = "";
    char tid[512];
    char sdp[4096];
    int size = 0;
    int s = HbrMsrpFileSend(j.file.c_str(), name, sizeof name, tid, sizeof tid, &size, sdp,
                            sizeof sdp);
    if (!s) return Fail(j, ("cannot offer '" + j.file + "'").c_str());
    std::printf("%soffer name=%s size=%d id=%s\n", j.tag.c_str(), name, size, tid);
    std::fflush(stdout);
    if (!WriteWhole(j.offer, sdp)) return 1;
    std::string answer;
    if (!WaitRead(j.answer, answer, o.timeoutSec)) {
        HbrMsrpFileEnd(s);
        return Fail(j, "no answer");
    }
    if (HbrMsrpProcAnswer(answer.c_str()) != 0) {
        HbrMsrpFileEnd(s);
        return Fail(j, "answer refused");
    }
    return WaitDone(j, s, o.timeoutSec);
}

int Recv(const Options& o, const Job& j) {
    std::string offer;
    // No session exists yet at this point, so there is nothing to end on this path.
    if (!WaitRead(j.offer, offer, o.timeoutSec)) return Fail(j, "no offer");
    char savePath[2048], name[1024], tid[512], sdp[4096];
    int size = 0;
    int s = HbrMsrpFileRecv(o.passive, offer.c_str(), o.nameById, savePath, sizeof savePath, name,
                            sizeof name, tid, sizeof tid, &size, sdp, sizeof sdp);
    if (!s) return Fail(j, "offer refused");
    std::printf("%ssave=%s name=%s size=%d id=%s\n", j.tag.c_str(), savePath, name, size, tid);
    std::fflush(stdout);
    if (!WriteWhole(j.answer, sdp)) return 1;
    // Receiving starts only once the answer is in place for the sender to pick up.
    HbrMsrpFileRecvStart(s, nullptr);
    return WaitDone(j, s, o.timeoutSec);
}

// "send:PATH:OFFER:ANSWER" or "recv:OFFER:ANSWER".
bool ParseJob(const std::string& text, Job& j) {
    std::vector<std::string> parts;
    size_t at = 0;
    // Cuts at each colon, and the text after the last one is added below, so there is at least one
    // part and parts[0] is valid even for empty text.
    for (size_t colon; (colon = text.find(':', at)) != std::string::npos; at = colon + 1)
        parts.push_back(text.substr(at, colon - at));
    parts.push_back(text.substr(at));
    // The part count must match exactly: "send:a.bin:o.sdp:a.sdp" gives 4 parts and is taken. A
    // path that itself contains a colon adds a part and is refused.
    if (parts[0] == "send" && parts.size() == 4) {
        j = Job{"send", parts[1], parts[2], parts[3], ""};
        return true;
    }
    if (parts[0] == "recv" && parts.size() == 3) {
        j = Job{"recv", "", parts[1], parts[2], ""};
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    Options o;
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument as the value and advances the loop's own i, so the value is
        // not parsed again as an option.
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        // Must be tested before next(v), since this is the one option without a value and would
        // otherwise swallow the argument after it.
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
        } else if (a == "--log-dir") {
            o.logDir = v;
        } else if (a == "--max-unbound") {
            o.maxUnbound = std::atoi(v.c_str());
        } else if (a == "--unbound-timeout-ms") {
            o.unboundMs = std::atoi(v.c_str());
        } else if (a == "--job") {
            Job j;
            if (!ParseJob(v, j)) return Usage();
            // The number is taken before the push, so the first job becomes "job 1: ".
            j.tag = "job " + std::to_string(o.jobs.size() + 1) + ": ";
            o.jobs.push_back(j);
        } else {
            return Usage();
        }
    }
    if (o.mode == "send" || o.mode == "recv") {
        if (o.offer.empty() || o.answer.empty() || (o.mode == "send" && o.file.empty()) ||
            !o.jobs.empty())
            return Usage();
        // A single transfer becomes a list of one job with an empty tag, so its output lines carry
        // no prefix.
        o.jobs.push_back(Job{o.mode, o.file, o.offer, o.answer, ""});
    } else if (o.mode != "multi" || o.jobs.empty()) {
        return Usage();
    }
    if (!o.logDir.empty()) HbrMsrpSetLogDir(o.logDir.c_str());
    HbrMsrpSetLimits(o.maxUnbound, o.unboundMs);
    HbrMsrpInit(o.passive, o.ip.c_str(), o.port, o.dir.c_str(), 2);
    // Each entry starts as failed and is written only by its own thread. The vector is never
    // resized while they run, so no lock is needed.
    std::vector<int> rc(o.jobs.size(), 1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < o.jobs.size(); ++i) {
        // i is captured by value because the loop goes on changing it; the rest is by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            rc[i] = o.jobs[i].kind == "send" ? Send(o, o.jobs[i]) : Recv(o, o.jobs[i]);
        });
    }
    // All threads must finish before the library is closed and before rc is read.
    for (auto& t : threads) t.join();
    HbrMsrpClose();
    for (int r : rc)
        if (r != 0) return 1;
    return 0;
}
