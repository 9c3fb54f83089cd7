// Scripted python3 peers on loopback for the socket tests. Every peer prints the port it uses as
// its first line and ends by itself (an alarm bounds it).
#pragma once
#include <cstdio>
#include <string>

class PyPeer {
public:
    // Runs script (python source) with the given shell-quoted arguments.
    PyPeer(const char* script, const std::string& args);
    ~PyPeer();
    PyPeer(const PyPeer&) = delete;
    PyPeer& operator=(const PyPeer&) = delete;

    int Port() const { return port_; }
    std::string ReadLine();  // the peer's next output line (empty at its end)

private:
    std::string path_;
    FILE* out_ = nullptr;
    int port_ = 0;
};

// TCP server: accepts one client, sends each [delay, hex] step of argv[1] (JSON), then closes at
// once when argv[2] is "close", else waits for the client's close.
extern const char kTcpServerPy[];
// TCP client: connects to 127.0.0.1:argv[1], prints its own port, sends hex argv[2], waits for
// the close.
extern const char kTcpClientPy[];
// UDP peer: echoes datagrams; "SIZE n" is answered with an n-byte datagram (bytes 0..255
// repeated, so it holds NULs); "QUIT" ends it.
extern const char kUdpPeerPy[];

std::string ToHex(const std::string& bytes);
