// The virtual line's call object: keys from the keys cell, recording, play with stop-on-key,
// loop resume, links, and the bridge between the sound card and the media engine.
#include "HbrMediaApi.h"
#include "KeyCmds.h"
#include "G711.h"
#include "SoundDevice.h"
#include "SoundFiles.h"
#include "VirCall.h"

#include "Clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

// One sample per 1/8000 s, so 16000 samples last 2 s. The default amplitude stays well inside the
// 16-bit range.
std::vector<int16_t> Tone(double hz, size_t n, double amp = 8000) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t(amp * std::sin(2 * M_PI * hz * double(i) / 8000));
    return v;
}

// Power of one frequency in the samples (Goertzel).
double Power(const std::vector<int16_t>& s, double hz) {
    // Twice the cosine of the frequency's angle per sample is the only constant the recurrence
    // needs; a and b hold its last two values.
    const double k = 2 * std::cos(2 * M_PI * hz / 8000);
    double a = 0, b = 0;
    for (int16_t x : s) {
        const double c = x + k * a - b;
        b = a;
        a = c;
    }
    // The squared magnitude, not divided by the length, so results compare fairly only between
    // frequencies of the same samples.
    return a * a + b * b - k * a * b;
}

// Runs f on another thread after ms milliseconds.
std::thread After(int ms, std::function<void()> f) {
    // The delay and the function are copied into the thread, but what the function refers to must
    // outlive it. The caller has to join the thread, since destroying one still joinable ends the
    // program.
    return std::thread([ms, f] {
        plat::SleepMs(ms);
        f();
    });
}

}  // namespace

TEST(VirCall, KeysComeFromTheLinesKeysCell) {
    TagVirCall vc(7, nullptr);
    SetMonitorKeys(7, "12#");
    EXPECT_EQ(vc.KeysLen(), 3);
    vc.ClearKeys();
    EXPECT_EQ(vc.KeysLen(), 0);
    EXPECT_EQ(GetMonitorKeys(7), "");
}

// The second argument of Record is the limit in seconds, 0 for none, and the third lets a key end
// the recording. A recording ended by time, key or stop returns 0; a file that cannot be created
// returns -2 and a missing capture device -3.
TEST(VirCall, RecordEndsOnTimeKeyOrStopAndReturnsFailures) {
    SoundDir d;
    d.Write("mic.wav", Wav(1, 8000, 16, Pcm16(Tone(500, 16000))));
    SetSoundDevices("", "file:" + d.Path("mic.wav"));
    TagVirCall vc(8, nullptr);
    SetMonitorKeys(8, "");

    int64_t t = plat::NowMs();
    EXPECT_EQ(vc.Record(d.Path("timed.wav"), 1, 0), 0);
    EXPECT_GE(plat::NowMs() - t, 1000);
    EXPECT_LT(plat::NowMs() - t, 1800);
    // At 8000 samples a second the bounds are 0.95 s and 1.8 s, which leaves room for the start
    // and the end of the recording.
    EXPECT_GE(WavSamples(d.Read("timed.wav")).size(), 7600u);
    EXPECT_LT(WavSamples(d.Read("timed.wav")).size(), 14400u);

    t = plat::NowMs();
    std::thread key = After(200, [] { SetMonitorKeys(8, "5"); });
    EXPECT_EQ(vc.Record(d.Path("key.wav"), 10, 1), 0);
    key.join();
    EXPECT_LT(plat::NowMs() - t, 1500);  // 10 s without the key
    SetMonitorKeys(8, "");

    // Without a time limit the recording lasts until the line stops.
    t = plat::NowMs();
    std::thread stop = After(300, [&vc] { vc.SetStop(true); });
    EXPECT_EQ(vc.Record(d.Path("stop.wav"), 0, 0), 0);
    stop.join();
    EXPECT_LT(plat::NowMs() - t, 1500);
    // Takes the stop back before the same line records again.
    vc.SetStop(false);

    EXPECT_EQ(vc.Record(d.Path("no/such/folder.wav"), 1, 0), -2);
    SetSoundDevices("", "file:" + d.Path("missing.wav"));
    EXPECT_EQ(vc.Record(d.Path("nodev.wav"), 1, 0), -3);
    EXPECT_FALSE(std::filesystem::exists(d.Path("nodev.wav")));   // a recording that never started
}

// A play cut short by a key still returns 0. ReLoopPlay answers -2 when there is no loop to resume
// and -1 while the loop is still playing; after a stop it starts the loop again and returns the
// offset it resumed from.
TEST(VirCall, PlayStopsOnAKeyAndALoopResumesWhereItStopped) {
    SoundDir d;
    d.Write("long.wav", Wav(1, 8000, 16, Pcm16(Tone(440, 16000))));
    SetSoundDevices("file:" + d.Path("out.wav"), "");
    TagVirCall vc(9, nullptr);
    SetMonitorKeys(9, "");
    int64_t t = plat::NowMs();
    std::thread key = After(300, [] { SetMonitorKeys(9, "1"); });
    EXPECT_EQ(vc.PcPlay(d.Path("long.wav"), 0, 1, 1), 0);
    key.join();
    EXPECT_GE(plat::NowMs() - t, 300 + 200);  // the key, then the pause after the stop
    EXPECT_LT(plat::NowMs() - t, 1500);       // the file lasts 2 s
    EXPECT_EQ(vc.IsPcPlayEnd(), 1);
    // Empties the cell so that the key of the first play is not still there for the plays that
    // follow.
    SetMonitorKeys(9, "");

    EXPECT_EQ(vc.PcPlay(d.Path("missing.wav"), 0, 1, 0), -2);
    EXPECT_EQ(vc.ReLoopPlay(), -2);
    ASSERT_EQ(vc.StartLoopPlay(d.Path("long.wav"), 0), 0);
    EXPECT_EQ(vc.ReLoopPlay(), -1);
    plat::SleepMs(250);
    vc.StopPlay();
    const int resume = vc.ReLoopPlay();
    // 250 ms give 250 * 8 = 2000 at the least; the upper bound of 6800 allows for 600 ms of delay.
    EXPECT_GE(resume, 2000);  // 8 bytes per millisecond played
    EXPECT_LT(resume, 2000 + 8 * 600);
    EXPECT_EQ(vc.IsPcPlayEnd(), 0);
    vc.StopPlay();
}

// A voice held in memory ("LoadVocFile(") is heard on the speaker like a file.
TEST(VirCall, PlaysAVoiceHeldInMemory) {
    SoundDir d;
    const std::vector<int16_t> tone = Tone(440, 800);
    // The memory image is a complete WAV file with its header: 44 + 1600 = 1644 bytes for 800
    // samples.
    const std::string image = Wav(1, 8000, 16, Pcm16(tone));
    SetSoundDevices("file:" + d.Path("out.wav"), "");
    TagVirCall vc(9, nullptr);
    SetMonitorKeys(9, "");
    EXPECT_EQ(vc.PlayMem(image.data(), 0, int(image.size()), 0, 1), 0);
    // The play has ended by the time PlayMem returns, so the speaker file can be read without a
    // wait.
    EXPECT_EQ(vc.IsPcPlayEnd(), 1);
    EXPECT_EQ(WavSamples(d.Read("out.wav")), tone);
    // An image of length 0 is refused.
    EXPECT_EQ(vc.PlayMem(image.data(), 0, 0, 0, 1), -1);
}

// A negative number or the line's own number gives -1, and a number with no line behind it -200.
// Unlinking from a line it is not linked to gives -2, while UnlinkAll succeeds with nothing
// linked.
TEST(VirCall, LinksOnlyToAnotherExistingLine) {
    TagVirCall vc(4, nullptr);
    EXPECT_EQ(vc.LinkTo(-1, 0), -1);
    EXPECT_EQ(vc.LinkTo(4, 0), -1);
    EXPECT_EQ(vc.LinkTo(3, 0), -200);  // no such line
    EXPECT_EQ(vc.UnlinkTo(-1, 0), -1);
    EXPECT_EQ(vc.UnlinkTo(3, 0), -2);
    EXPECT_EQ(vc.DetachPeer(), -1);
    EXPECT_EQ(vc.UnlinkAll(), 0);
}

// The bridge in a session with an RTP channel whose far end is this test: the far end hears the
// microphone file (700 Hz) and the speaker file receives what the far end sends (400 Hz).
TEST(VirCall, BridgeJoinsTheSoundCardToACallsMedia) {
    SoundDir d;
    // The working folder is kept and put back at the end, before the temporary folder is deleted.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(d.Path(""));  // the media engine's log folder
    // 3 s of microphone sound, longer than the 2 s of packets, so the input does not run out
    // during the exchange.
    d.Write("mic.wav", Wav(1, 8000, 16, Pcm16(Tone(700, 24000))));
    SetSoundDevices("file:" + d.Path("speaker.wav"), "file:" + d.Path("mic.wav"));
    ASSERT_EQ(ms_init(), 0);

    int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in far{};
    far.sin_family = AF_INET;
    far.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one; getsockname then tells which, for the
    // media channel to send to.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&far), sizeof far), 0);
    socklen_t len = sizeof far;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&far), &len);
    // A second socket is bound only to learn a port number and is closed again so that the media
    // channel can use it.
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local);
    len = sizeof local;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &len);
    ::close(probe);
    // RTP by custom uses an even port, so the lowest bit is cleared: 40001 becomes 40000.
    const int localPort = ntohs(local.sin_port) & ~1;

    {
        TagVirCall vc(5, nullptr);
        ASSERT_EQ(vc.StartRtp(), 0);
        EXPECT_TRUE(vc.BridgeRunning());
        void* rtp = nullptr;
        ms_channel_create(&rtp);
        // 8 is RTP's payload type for A-law, the same as in the packets sent below.
        ASSERT_EQ(ms_channel_start(rtp, 8, uint16_t(localPort), "127.0.0.1", ntohs(far.sin_port)), 0);
        void* session = nullptr;
        ms_session_create(&session);
        ASSERT_EQ(ms_session_add(session, rtp), 0);
        // The bridge keeps its channel as a number, while the session takes a pointer, hence the
        // cast through intptr_t.
        ASSERT_EQ(ms_session_add(session, reinterpret_cast<void*>(intptr_t(vc.mChannel))), 0);

        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(localPort));
        const auto tone = Tone(400, 16000);
        std::vector<int16_t> heard;
        const int64_t start = plat::NowMs();
        for (int pkt = 0; pkt < 100; ++pkt) {  // 2 s of 20 ms packets
            // A 12-byte RTP header and 160 A-law bytes, 20 ms of sound. 0x80 is RTP version 2 with
            // no extras; header bytes not set below stay 0.
            uint8_t buf[12 + 160] = {0x80, 8};
            buf[2] = uint8_t(pkt >> 8), buf[3] = uint8_t(pkt);
            // RTP time counts samples, so it grows by 160 for each packet while the sequence
            // number grows by 1; both go out high byte first.
            const uint32_t ts = uint32_t(pkt) * 160;
            for (int i = 0; i < 4; ++i) buf[4 + i] = uint8_t(ts >> (24 - 8 * i));
            buf[8] = 0x12, buf[11] = 0x34;
            for (int i = 0; i < 160; ++i) buf[12 + i] = g711::LinearToAlaw(tone[size_t(pkt) * 160 + size_t(i)]);
            ::sendto(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            uint8_t in[1500];
            ssize_t n;
            // Takes whatever has arrived without blocking, so that sending keeps its pace. The
            // first 12 bytes of each packet are the header and are not sound.
            while ((n = ::recv(sock, in, sizeof in, MSG_DONTWAIT)) > 12)
                for (ssize_t i = 12; i < n; ++i) heard.push_back(g711::AlawToLinear(in[i]));
            // Each due time is reckoned from the start, not from the last packet, so small delays
            // do not add up over the 100 packets.
            const int64_t due = start + (pkt + 1) * 20;
            if (due > plat::NowMs()) plat::SleepMs(due - plat::NowMs());
        }
        // The bridge ends before the session it was added to is destroyed, and its channel number
        // goes back to 0.
        vc.EndRtp();
        EXPECT_FALSE(vc.BridgeRunning());
        EXPECT_EQ(vc.mChannel, 0);
        ms_session_destory(session);
        ms_channel_stop(rtp);
        ms_channel_destory(rtp);

        // 2 s would be 16000 samples; more than half is enough, which allows for a slow start and
        // lost packets.
        ASSERT_GT(heard.size(), 8000u) << "the far end received the microphone";
        // Each side must hear the other's tone at least 100 times stronger than its own, which
        // shows that the two directions are not mixed or looped back.
        EXPECT_GT(Power(heard, 700), 100 * Power(heard, 400));
        const auto speaker = WavSamples(d.Read("speaker.wav"));
        ASSERT_GT(speaker.size(), 8000u);
        EXPECT_GT(Power(speaker, 400), 100 * Power(speaker, 700));
        EXPECT_GT(Power(speaker, 400), 0.0);
    }
    ::close(sock);
    // The engine is shut down only after the block above has destroyed the call object.
    ms_exit();
    std::filesystem::current_path(old);
}
