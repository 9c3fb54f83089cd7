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

// Any line reaches a socket through its handle; a closed handle is dead everywhere and its
// number is not given to the next socket.
TEST(NetSocketTable, HandlesWorkOnEveryLineUntilClosed) {
    NetSocketTable a, b;
    int fd = NewFd();
    int h = a.Add(fd, NetKind::Tcp, false);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(b.Get(h));
    EXPECT_EQ(b.Get(h)->fd, fd);
    for (int bad : {0, -1, fd, h + 1000}) EXPECT_EQ(a.Get(bad), nullptr) << bad;
    EXPECT_TRUE(b.Close(h));                 // another line may close it
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(a.Get(h), nullptr);
    EXPECT_FALSE(a.Close(h));
    int h2 = a.Add(NewFd(), NetKind::Tcp, false);
    EXPECT_NE(h2, h);
    EXPECT_EQ(a.Get(h), nullptr);
}

// A line's "TcpCloseAll(" and its end close only the sockets it opened, of every kind.
TEST(NetSocketTable, CloseKindAndDestructionCloseTheOwnersSockets) {
    int tcp = NewFd(), udp = NewFd(), listen = NewFd(), other = NewFd();
    NetSocketTable keeper;
    int oh = keeper.Add(other, NetKind::Tcp, false);
    int lh;
    {
        NetSocketTable t;
        int th = t.Add(tcp, NetKind::Tcp, false);
        int uh = t.Add(udp, NetKind::Udp, true);
        lh = NetHandles::Instance().Add(listen, NetKind::HttpListen, false, t.Id());
        ASSERT_GT(lh, 0);
        t.CloseKind(NetKind::Tcp);
        EXPECT_EQ(t.Get(th), nullptr);
        EXPECT_FALSE(IsOpen(tcp));
        EXPECT_NE(t.Get(uh), nullptr);
        EXPECT_NE(t.Get(oh), nullptr);       // another line's TCP socket stays
    }
    EXPECT_FALSE(IsOpen(udp));
    EXPECT_FALSE(IsOpen(listen));
    EXPECT_EQ(NetHandles::Instance().Get(lh), nullptr);
    EXPECT_TRUE(IsOpen(other));
    EXPECT_NE(keeper.Get(oh), nullptr);
}

// Lines open, use and close sockets at the same time; a reference keeps a socket open for its
// holder while another line closes the handle, and a closed socket is shut down for it.
TEST(NetHandles, SharedBetweenLineThreads) {
    auto& table = NetHandles::Instance();
    std::vector<std::thread> lines;
    for (int n = 0; n < 8; ++n) {
        lines.emplace_back([&table, n] {
            NetSocketTable own;
            for (int i = 0; i < 200; ++i) {
                int h = own.Add(NewFd(), n % 2 ? NetKind::Udp : NetKind::HttpListen, false);
                ASSERT_GT(h, 0);
                auto ref = table.Get(h);
                ASSERT_TRUE(ref);
                EXPECT_TRUE(table.Close(h));
                EXPECT_FALSE(table.Get(h));
                EXPECT_TRUE(IsOpen(ref->fd));
            }
        });
    }
    for (auto& t : lines) t.join();
}

}  // namespace
