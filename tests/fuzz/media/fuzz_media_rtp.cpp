// RTP and RTCP datagrams as a started RTP channel receives them: sent over loopback to its ports
// and taken by the engine's own receive pass into the jitter buffer, the decoder and the digit
// path, then released into a frame ring on a clock of the input's own and read back. Input: one byte choosing the channel's payload type and digit
// mode (telephone events or in-band), then up to kMaxDatagrams records
// [flags][length high][length low][bytes]: flags bit 0 sends to the RTCP port, bit 1 from a second
// host (127.0.0.2) instead of the peer, bit 2 runs the receive pass (a tick, 20 ms on) after it,
// bit 3 with a stall of 300 ms before it; the last record always ticks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BaseCoder.h"
#include "DtmfDigitPath.h"
#include "FrameRing.h"
#include "Hrtp.h"
#include "JitterBuf.h"

namespace {

constexpr int kTypes[] = {kPtAlaw, kPtUlaw, kPtGsm, kPtG723, kPtG729, kPtIlbc};
constexpr int kConfigs = int(std::size(kTypes)) * 2;
constexpr int kMaxDatagrams = 48;  // fewer than a socket queues, so none is lost between ticks

sockaddr_in Loopback(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A UDP socket bound to ip on a port of the system's choice.
int BoundSocket(const char* ip, uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(ip, 0);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        __builtin_trap();
    *port = ntohs(a.sin_port);
    return fd;
}

// One started channel's RTP side with its peer and a stranger on another host.
struct Rig {
    TagHrtp rtp{nullptr};
    std::unique_ptr<TagBaseCoder> coder;
    int peer = -1;
    int stranger = -1;
    uint16_t port = 0;

    Rig(int payloadType, int telephoneEvent) : coder(CreateCoderFor(payloadType)) {
        TagIpAddrRec remote;
        remote.Parse("127.0.0.1");
        peer = BoundSocket("127.0.0.1", &remote.port);
        uint16_t unused = 0;
        stranger = BoundSocket("127.0.0.2", &unused);
        TagIpAddrRec local;
        local.Parse("0.0.0.0");
        for (int i = 0; i < 500 && port == 0; ++i) {
            local.port = uint16_t(21000 + (::getpid() * 2 + i * 194) % 38000);
            if (rtp.Start(local, remote, payloadType, telephoneEvent) == 0) port = local.port;
        }
        if (port == 0) __builtin_trap();
    }
};

Rig& RigOf(int config) {
    static std::unique_ptr<Rig> rigs[kConfigs];
    if (!rigs[config]) {
        InstallDtmfDigitPath();
        rigs[config] = std::make_unique<Rig>(kTypes[config / 2], config % 2 ? 101 : -1);
    }
    return *rigs[config];
}

// One tick of the receive stream at nowUs, then everything published read back.
void Tick(Rig& rig, TagJitterBuf& jitter, TagFrameRing& ring, TagFrameRing::Cursor& cursor, int64_t nowUs) {
    rig.rtp.Receive(jitter, *rig.coder, nowUs);
    if (jitter.Release(nowUs, *rig.coder, ring) > 0) ring.Publish();
    ring.CatchUp(&cursor);
    short out[kMaxDecodedSamples];
    while (const int n = std::min(ring.Available(cursor), kMaxDecodedSamples)) {
        if (ring.Read(&cursor, n, out) != n) __builtin_trap();
    }
}

void ReadDigits(TagHrtp& rtp) {
    char buf[17];
    while (rtp.GetDigits(buf, 16) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Rig& rig = RigOf(data[0] % kConfigs);
    static TagJitterBuf jitter;
    static TagFrameRing ring;
    jitter.Clear();
    ring.Clear();
    TagFrameRing::Cursor cursor = ring.End();
    int64_t nowUs = 1'000'000;
    size_t pos = 1;
    for (int n = 0; n < kMaxDatagrams && pos + 3 <= size; ++n) {
        const uint8_t flags = data[pos];
        const size_t len = std::min<size_t>(size_t(data[pos + 1]) << 8 | data[pos + 2], size - pos - 3);
        const sockaddr_in to = Loopback("127.0.0.1", uint16_t(rig.port + (flags & 1)));
        ::sendto(flags & 2 ? rig.stranger : rig.peer, data + pos + 3, len, 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pos += 3 + len;
        if ((flags & 4) || n + 1 == kMaxDatagrams || pos + 3 > size) {
            nowUs += (flags & 8) ? 320'000 : 20'000;
            Tick(rig, jitter, ring, cursor, nowUs);
        }
    }
    ReadDigits(rig.rtp);
    return 0;
}
