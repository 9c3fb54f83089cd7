#include "NetSockets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

int NewFd() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(NetSocketTable, HandlesNameOnlyTheirOwnTablesSockets) {
    NetSocketTable a, b;
    int fd = NewFd();
    int h = a.Add(fd, NetKind::Tcp, false);
    ASSERT_GT(h, 0);
    EXPECT_EQ(a.Get(h)->fd, fd);
    EXPECT_EQ(b.Get(h), nullptr);            // another line's number
    EXPECT_EQ(a.Get(fd), nullptr);           // a bare descriptor
    EXPECT_EQ(a.Get(0), nullptr);
    EXPECT_EQ(a.Get(-1), nullptr);
    EXPECT_TRUE(a.Close(h));
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(a.Get(h), nullptr);            // stale
    EXPECT_FALSE(a.Close(h));
}

TEST(NetSocketTable, CloseKindAndDestructionCloseTheirSockets) {
    int tcp = NewFd(), udp = NewFd(), listen = NewFd();
    int lh;
    {
        NetSocketTable t;
        int th = t.Add(tcp, NetKind::Tcp, false);
        int uh = t.Add(udp, NetKind::Udp, true);
        lh = HttpListenTable::Instance().Add(8, listen, t.Id());
        ASSERT_GT(lh, 0);
        t.CloseKind(NetKind::Tcp);
        EXPECT_EQ(t.Get(th), nullptr);
        EXPECT_FALSE(IsOpen(tcp));
        EXPECT_NE(t.Get(uh), nullptr);
    }
    EXPECT_FALSE(IsOpen(udp));
    EXPECT_FALSE(IsOpen(listen));  // the line's listening sockets go with it
    EXPECT_EQ(HttpListenTable::Instance().Get(lh), nullptr);
}

TEST(NetSocketTable, FullTableClosesTheNewSocket) {
    NetSocketTable t;
    // Slots filled with no descriptor (-1) fill the table the same.
    for (int i = 0; i < kNetSlots; ++i) ASSERT_GT(t.Add(-1, NetKind::Udp, true), 0);
    int extra = NewFd();
    EXPECT_EQ(t.Add(extra, NetKind::Udp, true), -1);
    EXPECT_FALSE(IsOpen(extra));
}

// Lines open, use and close listening sockets at the same time; a reference keeps a socket
// open for its holder while another line closes the handle.
TEST(HttpListenTable, SharedBetweenLineThreads) {
    auto& table = HttpListenTable::Instance();
    std::vector<std::thread> lines;
    for (int n = 0; n < 8; ++n) {
        lines.emplace_back([&table, n] {
            for (int i = 0; i < 200; ++i) {
                int h = table.Add(10000 + n, NewFd(), uint32_t(1000 + n));
                ASSERT_GT(h, 0);
                auto ref = table.Get(h);
                ASSERT_TRUE(ref);
                EXPECT_EQ(table.FindPort(10000 + n), h);
                EXPECT_TRUE(table.Close(h));
                EXPECT_TRUE(IsOpen(ref->fd));
            }
        });
    }
    for (auto& t : lines) t.join();
}

}  // namespace
