// sip_proxy_relay: a stateless relay written against the library's proxy exports only, as a flow
// would drive them: every request goes to --to under a Via of our own, every answer back to the
// Via below ours, OPTIONS are answered directly.
//
//   sip_proxy_relay --ip IP --port N --to HOST:PORT [--byes N] [--time S]
//
// Ends after relaying the 200 answers of N BYEs (exit 0) or after S seconds (exit 1).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "HbrSipApi.h"

namespace {

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "SIP/2.0/UDP host:port" (a Via's main value) as "host:port", with received/rport when set.
std::string ViaTarget(int h) {
    static char buf[SIP_MSG_TEXT_SIZE];
    sip_proxy_get_field(h, "Via", "0", buf);
    std::string sentBy = buf;
    const size_t blank = sentBy.find(' ');
    if (blank != std::string::npos) sentBy = sentBy.substr(blank + 1);
    sip_proxy_get_field(h, "Via", "received", buf);
    const std::string received = buf;
    sip_proxy_get_field(h, "Via", "rport", buf);
    const std::string rport = buf;
    const size_t colon = sentBy.find(':');
    std::string host = colon == std::string::npos ? sentBy : sentBy.substr(0, colon);
    std::string port = colon == std::string::npos ? "5060" : sentBy.substr(colon + 1);
    if (!received.empty()) host = received;
    if (!rport.empty()) port = rport;
    return host + ":" + port;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ip = "127.0.0.1", to;
    int port = 5060, byes = 1, seconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--ip") ip = argv[i + 1];
        else if (a == "--port") port = std::atoi(argv[i + 1]);
        else if (a == "--to") to = argv[i + 1];
        else if (a == "--byes") byes = std::atoi(argv[i + 1]);
        else if (a == "--time") seconds = std::atoi(argv[i + 1]);
    }
    if (to.empty()) {
        std::fprintf(stderr, "usage: sip_proxy_relay --ip IP --port N --to HOST:PORT [--byes N] [--time S]\n");
        return 2;
    }
    sip_set_work_type(1);
    if (sip_start_ex(ip.c_str(), static_cast<unsigned short>(port), static_cast<unsigned short>(port)) != 0)
        return 3;
    const std::string ownVia = "SIP/2.0/UDP " + ip + ":" + std::to_string(port) + ";branch=z9hG4bK-px";
    int requests = 0, answers = 0, byesDone = 0, direct = 0, errors = 0;
    const long long stop = NowMs() + 1000LL * seconds;
    while (byesDone < byes && NowMs() < stop) {
        char what[SIP_METHOD_SIZE], first[SIP_START_LINE_SIZE], source[SIP_ADDR_TEXT_SIZE];
        int h = 0;
        const int kind = sip_proxy_recv(what, first, &h, source);
        if (kind == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (kind == 1) {
            if (std::strcmp(what, "OPTIONS") == 0) {
                if (sip_proxy_dir_ans(h, 200, "OK") < 0) ++errors;
                ++direct;
                continue;
            }
            // Our branch is derived from the sender's, so the relay keeps no state.
            static char branch[SIP_MSG_TEXT_SIZE];
            sip_proxy_get_field(h, "Via", "branch", branch);
            const std::string via = ownVia + "-" + branch;
            sip_proxy_add_field(h, "Via", via.c_str(), 0);
            if (sip_proxy_send(h, to.c_str()) <= 0) ++errors;
            ++requests;
            std::printf("-> %s from %s\n", first, source);
        } else {
            static char top[SIP_MSG_TEXT_SIZE];
            sip_proxy_get_field(h, "Via", "branch", top);
            if (std::strncmp(top, "z9hG4bK-px", 10) != 0) {   // not relayed by us
                sip_proxy_send(h, "");
                ++errors;
                continue;
            }
            static char cseq[SIP_MSG_TEXT_SIZE];
            sip_proxy_get_field(h, "CSeq", "", cseq);
            sip_proxy_remove_field(h, "Via");
            const std::string back = ViaTarget(h);
            if (sip_proxy_send(h, back.c_str()) <= 0) ++errors;
            ++answers;
            if (std::strcmp(what, "200") == 0 && std::strstr(cseq, "BYE")) ++byesDone;
            std::printf("<- %s (%s) to %s\n", first, cseq, back.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("relayed requests %d, answers %d, BYE done %d, direct answers %d, errors %d\n",
                requests, answers, byesDone, direct, errors);
    sip_exit();
    return byesDone == byes && errors == 0 ? 0 : 1;
}
