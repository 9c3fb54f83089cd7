// sipcall's accounts and registrar: registers (or only sets) account 1, watches its state, and
// serves as registrar with a fixed password table, printing every notice and every change of
// the table's lookups.
#include "SipcallAccounts.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "HbrSipApi.h"

namespace {

// A copy of the caller's options, kept global because the library's callbacks carry no context
// argument of ours.
AccountOptions g_opt;
// Filled by StartAccounts before the callbacks are registered and the watch thread starts, then
// only read, so it has no lock.
std::map<std::string, std::string> g_passwords;   // user → password
std::atomic<bool> g_stop{false};
std::thread g_watch;
std::atomic<bool> g_reachedExpect{false};
std::mutex g_printLock;

void Print(const std::string& line) {
    std::lock_guard<std::mutex> g(g_printLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Keeps empty pieces, so field positions stay fixed: "a,,b" gives "a", "" and "b". Text without a
// separator comes back as one piece.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(sep, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// Looks up the exact user first and then the "*" entry; returns 1 with the secret filled in, or 0
// when neither exists. The realm is written in both cases. Each text is cut to 199 characters plus
// the terminator.
int PasswordCb(const char* user, char* realm, char* secret) {
    std::snprintf(realm, 200, "%s", g_opt.realm.c_str());
    auto it = g_passwords.find(user);
    if (it == g_passwords.end()) it = g_passwords.find("*");   // every other user
    if (it == g_passwords.end()) return 0;
    std::snprintf(secret, 200, "%s", it->second.c_str());
    return 1;
}

int NoticeCb(const char* key, const char* ip, int port, int expires) {
    Print(std::string("registrar notice ") + key + " " + ip + ":" + std::to_string(port) + " " +
          std::to_string(expires));
    return 0;
}

// Polls every 50 ms and prints only differences from the previous pass, until StopAccounts sets
// g_stop.
void Watch() {
    int lastState = -1;
    std::map<std::string, std::string> lastAddr;
    while (!g_stop.load()) {
        if (!g_opt.account.empty()) {
            const int st = sip_account_get_state(1);
            if (st != lastState) {
                Print("account 1 state " + std::to_string(st));
                lastState = st;
            }
            // The flag is never cleared again, so an account that reaches the state and later
            // leaves it still passes.
            if (g_opt.expectAccount >= 0 && st == g_opt.expectAccount) g_reachedExpect = true;
        }
        for (const auto& [user, pw] : g_passwords) {
            if (user == "*") continue;
            char addr[SIP_ADDR_TEXT_SIZE] = {};
            int seconds = 0;
            const int n = sip_get_acc_addr(user.c_str(), "", addr, &seconds);
            const std::string now = n > 0 ? std::string(addr) : std::string("none");
            // A user's first pass always prints, since the remembered text starts empty and
            // differs even from "none". Only the address is compared, so a new count of seconds
            // alone prints nothing.
            if (lastAddr[user] != now) {
                Print("registrar lookup " + user + " " + now + " (" + std::to_string(n) + ")");
                lastAddr[user] = now;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

bool ParseAccountOption(const std::string& name, const char* value, AccountOptions& o) {
    if (name == "--account" || name == "--register") {
        o.account = value;
        o.doRegister = name == "--register";
    } else if (name == "--call-by-account") {
        o.callUri = value;
    } else if (name == "--registrar") {
        o.registrar = value;
    } else if (name == "--realm") {
        o.realm = value;
    } else if (name == "--expect-account") {
        o.expectAccount = std::atoi(value);
    } else {
        return false;
    }
    return true;
}

int StartAccounts(const AccountOptions& o) {
    g_opt = o;
    g_stop = false;
    for (const std::string& pair : Split(o.registrar, ',')) {
        const size_t colon = pair.find(':');
        // Splits at the first colon, so a password may contain colons but not commas:
        // "bob:a:b,*:x" gives bob the password "a:b" and everyone else "x". Pieces without a colon
        // are skipped.
        if (colon != std::string::npos) g_passwords[pair.substr(0, colon)] = pair.substr(colon + 1);
    }
    if (!g_passwords.empty()) {
        sip_on_get_acc_pwd(&PasswordCb);
        sip_on_register_notify(&NoticeCb);
    }
    if (!o.account.empty()) {
        // aor,registrar URI,user,password,server URI[,expires]
        const std::vector<std::string> f = Split(o.account, ',');
        // Returns before the watch thread exists, so the caller has no thread to stop.
        if (f.size() < 5) {
            std::fprintf(stderr, "--account/--register: aor,registrarUri,user,password,serverUri[,expires]\n");
            return -1;
        }
        const int expires = f.size() > 5 ? std::atoi(f[5].c_str()) : 3600;
        const std::string realm = "sip:" + o.realm;
        const int r = o.doRegister
                          ? sip_account_register(1, f[0].c_str(), f[1].c_str(), realm.c_str(),
                                                 f[2].c_str(), f[3].c_str(), f[4].c_str(), "", "",
                                                 0, expires)
                          : sip_account_set(1, f[0].c_str(), f[1].c_str(), realm.c_str(),
                                            f[2].c_str(), f[3].c_str(), f[4].c_str(), "", "", 0,
                                            expires);
        // The result is only printed; a refused account does not fail the start, and
        // --expect-account is what turns it into an exit status.
        Print(std::string(o.doRegister ? "sip_account_register" : "sip_account_set") + " -> " +
              std::to_string(r));
    }
    // Started last, because the thread reads g_opt and g_passwords without a lock.
    g_watch = std::thread(Watch);
    return 0;
}

int StopAccounts() {
    g_stop = true;
    // Joining first makes g_reachedExpect final and ensures that Watch makes no more library calls
    // once sip_exit runs.
    if (g_watch.joinable()) g_watch.join();
    if (g_opt.expectAccount >= 0 && !g_reachedExpect.load()) {
        Print("account 1 never reached state " + std::to_string(g_opt.expectAccount));
        return 1;
    }
    return 0;
}
