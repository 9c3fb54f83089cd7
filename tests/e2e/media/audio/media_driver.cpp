// Drives libHbrMediaApi.so through its public functions, one command a line on stdin, one
// answer line on stdout ("= <result> [values]"), for the end-to-end scripts.
//
//   chan NAME LOCALPORT REMOTEIP REMOTEPORT PAYLOADTYPE TELEVENT   stop NAME   destroy NAME
//   sess NAME   add S C   listen S C   remove S C   sdestroy S
//   play NAME FILE   pstart P MODE TARGET   pend P   pstop P   pdestroy P
//   rec NAME FILE    rstart R MODE TARGET   rlen R   rstop R   rdestroy R
//   dial C DIGITS   digits C [CAPACITY]   counts C   sleep MS   quit
#include "HbrMediaApi.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::map<std::string, void*> g_handles;

void* H(const std::string& name) {
    auto it = g_handles.find(name);
    return it == g_handles.end() ? nullptr : it->second;
}

void Answer(int rc, const std::string& extra = "") {
    std::printf("= %d%s%s\n", rc, extra.empty() ? "" : " ", extra.c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    if (ms_init() != 0) {
        std::fprintf(stderr, "ms_init failed\n");
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd, a, b, c;
        in >> cmd;
        if (cmd.empty()) continue;
        if (cmd == "quit") break;
        if (cmd == "chan") {
            std::string name, ip;
            int lport, rport, pt, tel;
            in >> name >> lport >> ip >> rport >> pt >> tel;
            void* ch = nullptr;
            int rc = ms_channel_create(&ch);
            if (rc == 0) {
                g_handles[name] = ch;
                rc = ms_channel_start_ex(ch, pt, (unsigned short)lport, ip.c_str(), (unsigned short)rport, tel);
            }
            Answer(rc);
        } else if (cmd == "stop") {
            in >> a;
            Answer(ms_channel_stop(H(a)));
        } else if (cmd == "destroy") {
            in >> a;
            Answer(ms_channel_destory(H(a)));
        } else if (cmd == "sess") {
            in >> a;
            void* s = nullptr;
            const int rc = ms_session_create(&s);
            g_handles[a] = s;
            Answer(rc);
        } else if (cmd == "add" || cmd == "listen" || cmd == "remove") {
            in >> a >> b;
            Answer(cmd == "add" ? ms_session_add(H(a), H(b))
                   : cmd == "listen" ? ms_session_listen(H(a), H(b))
                                     : ms_session_remove(H(a), H(b)));
        } else if (cmd == "sdestroy") {
            in >> a;
            Answer(ms_session_destory(H(a)));
        } else if (cmd == "play" || cmd == "rec") {
            in >> a >> b;
            void* p = nullptr;
            const int rc = cmd == "play" ? ms_playing_create(&p, b.c_str()) : ms_recording_create(&p, b.c_str());
            g_handles[a] = p;
            Answer(rc, p ? "handle" : "null");
        } else if (cmd == "pstart" || cmd == "rstart") {
            int mode;
            in >> a >> mode >> b;
            Answer(cmd == "pstart" ? ms_playing_start(H(a), mode, H(b)) : ms_recording_start(H(a), mode, H(b)));
        } else if (cmd == "pend") {
            in >> a;
            int end = -5;
            const int rc = ms_playing_is_end(H(a), &end);
            Answer(rc, std::to_string(end));
        } else if (cmd == "pstop") {
            in >> a;
            Answer(ms_playing_stop(H(a)));
        } else if (cmd == "pdestroy") {
            in >> a;
            Answer(ms_playing_destory(H(a)));
        } else if (cmd == "rlen") {
            in >> a;
            int n = -5;
            const int rc = ms_recorded_length(H(a), &n);
            Answer(rc, std::to_string(n));
        } else if (cmd == "rstop") {
            in >> a;
            Answer(ms_recording_stop(H(a)));
        } else if (cmd == "rdestroy") {
            in >> a;
            Answer(ms_recording_destory(H(a)));
        } else if (cmd == "dial") {
            in >> a >> b;
            Answer(ms_dtmf_dial(H(a), b.c_str()));
        } else if (cmd == "digits") {
            int cap = 0;
            in >> a >> cap;
            char buf[512] = {};
            if (cap > 500) cap = 500;
            int len = cap;
            const int rc = ms_dtmf_get_str(H(a), buf, &len);
            Answer(rc, std::to_string(len) + " [" + std::string(buf, len > 0 ? size_t(len) : 0) + "]");
        } else if (cmd == "counts") {
            in >> a;
            int r = 0, s = 0;
            const int rc = ms_recv_send_count(H(a), &r, &s);
            Answer(rc, std::to_string(r) + " " + std::to_string(s));
        } else if (cmd == "sleep") {
            int ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            Answer(0);
        } else {
            Answer(-999, "unknown command");
        }
    }
    for (auto& [name, h] : g_handles) {
        (void)name;
        ms_playing_destory(h);
        ms_recording_destory(h);
        ms_session_destory(h);
        ms_channel_destory(h);
    }
    ms_exit();
    return 0;
}
