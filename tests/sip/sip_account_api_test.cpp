// Accounts and registrar through the library interface, with its threads and a real socket: the
// library's account 1 registers with the library's own registrar, is found by the lookups, and
// is unregistered by sip_exit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "HbrSipApi.h"

namespace {

// Guards g_notices, which Notice appends to from inside the library's callback while the test body
// reads it. g_passwordCalls is atomic and needs no lock.
std::mutex g_lock;
std::vector<std::string> g_notices;
std::atomic<int> g_passwordCalls{0};

// Accepts any user and derives the password from the name: user 300 gets "pw-300", the same text
// the test hands to sip_account_register, so the digests of both sides agree.
int Password(const char* user, char* realm, char* secret) {
    ++g_passwordCalls;
    std::snprintf(realm, 200, "self");
    std::snprintf(secret, 200, "pw-%s", user);
    return 1;
}

int Notice(const char* key, const char* ip, int port, int expires) {
    // The lookups may be used from inside a callback.
    char addr[SIP_ADDR_TEXT_SIZE];
    // The lookup runs before g_lock is taken, so the test's lock is not held across a call into
    // the library.
    sip_get_dest_addr(key, addr);
    std::lock_guard<std::mutex> g(g_lock);
    g_notices.push_back(std::string(key) + " " + ip + ":" + std::to_string(port) + " " +
                        std::to_string(expires));
    return 0;
}

// Polls done every 10 ms, ms / 10 times: 3000 gives up to 300 sleeps. The check after the loop
// catches a change during the last sleep, and is the single check when ms is below 10.
template <typename F>
bool WaitFor(F done, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(AccountApi, RegistersWithItsOwnRegistrarAndUnregistersAtExit) {
    // The registrar's file goes to a folder of this test.
    const auto dir = std::filesystem::path(::testing::TempDir()) / "sip_account_api";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto home = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is set back to home before the
    // folder is removed.
    std::filesystem::current_path(dir);

    ASSERT_EQ(sip_on_get_acc_pwd(&Password), -199);   // not started
    const unsigned short port = testports::FreeSipPort();
    ASSERT_EQ(sip_start_ex("127.0.0.1", port, port), 0);
    ASSERT_EQ(sip_on_get_acc_pwd(&Password), 0);
    ASSERT_EQ(sip_on_register_notify(&Notice), 0);
    const std::string server = "sip:127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(sip_account_register(1, "sip:300@127.0.0.1", server.c_str(), "sip:self", "300",
                                   "pw-300", server.c_str(), "", "", 0, 600),
              0);
    EXPECT_EQ(sip_account_register(0, "", "", "", "", "", "", "", "", 0, 600), -199);
    EXPECT_TRUE(WaitFor([] { return sip_account_get_state(1) == 1; }, 3000));
    char addr[SIP_ADDR_TEXT_SIZE] = {};
    int seconds = -1;
    EXPECT_EQ(sip_get_acc_addr("sip:300@127.0.0.1", "", addr, &seconds), 1);
    EXPECT_EQ(std::string(addr), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(sip_get_dest_addr("300", addr), 0);
    // 301 never registered. The failed lookup also empties addr, so the address found for 300 just
    // before does not linger in it.
    EXPECT_EQ(sip_get_dest_addr("301", addr), -1);
    EXPECT_EQ(std::string(addr), "");
    EXPECT_GE(g_passwordCalls.load(), 1);

    EXPECT_EQ(sip_exit(), 0);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Only the first and the last notice are fixed: the registration with 600 s and the
        // removal with 0 that sip_exit brings about. Refreshes in between would not break the
        // test.
        ASSERT_GE(g_notices.size(), 2u);
        EXPECT_EQ(g_notices.front(), "300 127.0.0.1:" + std::to_string(port) + " 600");
        EXPECT_EQ(g_notices.back(), "300 127.0.0.1:" + std::to_string(port) + " 0");
    }
    EXPECT_EQ(sip_account_get_state(1), 0);   // no library, no account
    EXPECT_EQ(sip_get_dest_addr("300", addr), -1);
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
}

}  // namespace
