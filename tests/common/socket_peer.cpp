/*
 * Runs python scripts as child processes that act as the remote end of a socket test. The
 * constructor stores the script in a temporary file, starts it through a shell pipe and blocks
 * until the script prints its port. The pipe stays open for ReadLine, and the destructor waits for
 * the child before it deletes the file.
 */
#include "socket_peer.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

// The port is printed after listen, so a test can connect as soon as it knows the number. The
// flush is needed because python buffers output to a pipe, and the constructor would wait for the
// line.
const char kTcpServerPy[] = R"PY(
import json, signal, socket, sys, time
signal.alarm(15)
steps = json.loads(sys.argv[1])
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
try:
    for delay, data in steps:
        time.sleep(delay)
        c.sendall(bytes.fromhex(data))
    if sys.argv[2] != 'close':
        c.settimeout(10)
        while c.recv(4096):
            pass
except OSError:
    pass
c.close()
)PY";

// The connection completes in the listener's queue, so the port is printed before the test calls
// accept.
const char kTcpClientPy[] = R"PY(
import signal, socket, sys
signal.alarm(15)
c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
print(c.getsockname()[1], flush=True)
try:
    c.sendall(bytes.fromhex(sys.argv[2]))
    while c.recv(4096):
        pass
except OSError:
    pass
)PY";

const char kUdpPeerPy[] = R"PY(
import signal, socket
signal.alarm(15)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', 0))
print(s.getsockname()[1], flush=True)
s.settimeout(10)
while True:
    d, a = s.recvfrom(65536)
    if d == b'QUIT':
        break
    if d.startswith(b'SIZE '):
        n = int(d[5:])
        s.sendto(bytes(i % 256 for i in range(n)), a)
    else:
        s.sendto(d, a)
)PY";

PyPeer::PyPeer(const char* script, const std::string& args) {
    char name[] = "/tmp/hb_peer_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    path_ = name;
    std::string text = script;
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) throw std::runtime_error("write");
    close(fd);
    // The system's python3 (the one the install script provides) starts fastest.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    out_ = popen((std::string(python) + " " + path_ + " " + args).c_str(), "r");
    if (!out_) throw std::runtime_error("popen");
    // A script that ends without output gives an empty line and so port 0.
    port_ = std::atoi(ReadLine().c_str());
}

PyPeer::~PyPeer() {
    // pclose waits for the peer's end, so a test should close its connection or send QUIT first;
    // otherwise this lasts until the script's own time limit.
    if (out_) pclose(out_);
    unlink(path_.c_str());
}

std::string PyPeer::ReadLine() {
    char line[256];
    if (!std::fgets(line, sizeof line, out_)) return {};
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type keeps the index in range: 0xa5 gives 10 and 5, while a negative char would
    // index before the table.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}
