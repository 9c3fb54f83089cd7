#include "EngineLog.h"
#include "PlayerRS.h"
#include "RecorderRS.h"
#include "Session.h"
#include "ThreadCtrl.h"
#include "WavCache.h"
#include "WavReader.h"

#include "Clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The process clock replaced by one that moves only with the ticks a test gives.
struct TestClock {
    plat::ManualClock clock;
    TestClock() { plat::SetClockSource(&clock); }
    ~TestClock() { plat::SetClockSource(nullptr); }
    // One worker period: the clock moves 10 ms, then the stream is ticked.
    void Tick(TagRSBase& s) {
        clock.Advance(10000);
        s.Tick();
    }
};

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() / ("media_prs_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void PutId(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}

// A mono 8000 Hz WAV file: tag 1 (16-bit) or 6 (A-law).
void WriteWav(const std::string& path, uint16_t tag, const Bytes& audio) {
    const uint16_t bits = tag == 6 ? 8 : 16;
    Bytes b;
    PutId(b, "RIFF");
    Put32(b, uint32_t(36 + audio.size()));
    PutId(b, "WAVE");
    PutId(b, "fmt ");
    Put32(b, 16);
    Put16(b, tag);
    Put16(b, 1);
    Put32(b, 8000);
    Put32(b, 8000 * bits / 8);
    Put16(b, bits / 8);
    Put16(b, bits);
    PutId(b, "data");
    Put32(b, uint32_t(audio.size()));
    b.insert(b.end(), audio.begin(), audio.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A producer standing in for a channel's receive stream: A-law frames pushed by the test.
struct FakeRecv : TagRecvBase {
    explicit FakeRecv(TagChannel* owner) : TagRecvBase(owner) { CreateCoder(8); }
};
// A consumer standing in for a channel's send stream.
struct FakeSend : TagSendBase {
    explicit FakeSend(TagChannel* owner) : TagSendBase(owner) { CreateCoder(8); }
};

TagChannel* Owner(int i) { return reinterpret_cast<TagChannel*>(uintptr_t(0x1000 * i)); }

struct FakeChannel {
    FakeRecv recv;
    FakeSend send;
    explicit FakeChannel(int i) : recv(Owner(i)), send(Owner(i)) {}
};

bool HasSource(TagSendBase& c, TagRSBase* s) {
    TagSource e;
    return c.SourceCounters(s, &e);
}

void NoSessions(TagRSBase*) {}

}  // namespace

TEST(Player, PlaysWholeFramesAndEnds) {
    TempDir dir;
    Bytes pcm(1000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 13);
    WriteWav(dir.File("p.wav"), 1, pcm);
    TagPlayRS player(nullptr, NoSessions, dir.File("p.wav"));
    ASSERT_EQ(player.Format(), media::kWavLinear16);
    ASSERT_EQ(player.Remaining(), 1000);
    FakeSend send(Owner(1));
    ASSERT_EQ(player.StartToChannel(Owner(1), &send), 0);
    EXPECT_TRUE(HasSource(send, &player));
    int frames = 0;
    for (int tick = 0; tick < 20 && player.running; ++tick) {
        if (player.Tick() == 1 && player.running) ++frames;
    }
    EXPECT_EQ(frames, 3);  // 960 bytes; the last 40 are not played
    EXPECT_FALSE(player.running.load());
    EXPECT_EQ(player.Remaining(), 0);  // the last 40 bytes are dropped with the end
    // The three frames are in the player's linear ring, sample for sample.
    TagFrameRing::Cursor pos;
    short got[480];
    ASSERT_EQ(player.ring.Read(&pos, 480, got), 480);
    EXPECT_EQ(0, std::memcmp(got, pcm.data(), 960));
    EXPECT_EQ(player.StartToChannel(Owner(1), &send), -10);
    player.Stop();
    player.Stop();  // harmless
    EXPECT_FALSE(HasSource(send, &player));
}

TEST(Player, AlawFileFeedsCodedFramesAndRestartContinues) {
    TempDir dir;
    Bytes alaw(800);
    for (size_t i = 0; i < alaw.size(); ++i) alaw[i] = uint8_t(0x55 ^ i);
    WriteWav(dir.File("a.wav"), 6, alaw);
    TagPlayRS player(nullptr, NoSessions, dir.File("a.wav"));
    ASSERT_EQ(player.Format(), media::kWavAlaw);
    FakeSend send(Owner(1));
    ASSERT_EQ(player.StartToChannel(Owner(1), &send), 0);
    player.Tick();  // frame 1
    player.Tick();
    player.Stop();
    EXPECT_EQ(player.Remaining(), 640);
    ASSERT_EQ(player.StartToChannel(Owner(1), &send), 0);  // continues where it stopped
    player.Tick();
    EXPECT_EQ(player.Remaining(), 480);
    TagFrameRing::Cursor pos;
    uint8_t got[320];
    short linear[320];
    ASSERT_EQ(player.ring.ReadFrames(&pos, 320, linear, got, 320), 320);
    EXPECT_EQ(0, std::memcmp(got, alaw.data(), 320));
}

TEST(Player, RefusedFilesHaveNoAudio) {
    TempDir dir;
    TagPlayRS missing(nullptr, NoSessions, dir.File("none.wav"));
    EXPECT_EQ(missing.Remaining(), 0);
    WriteWav(dir.File("empty.wav"), 1, {});
    TagPlayRS empty(nullptr, NoSessions, dir.File("empty.wav"));
    EXPECT_EQ(empty.Remaining(), 0);
    FakeSend send(Owner(1));
    EXPECT_EQ(empty.StartToChannel(Owner(1), &send), -10);
}

// Players of one file hold one copy of its audio, each with its own position; a file that is
// replaced or rewritten is loaded afresh, and a player of the old version keeps what it had.
TEST(Player, PlayersOfOneFileShareItsAudioUntilTheFileChanges) {
    TempDir dir;
    const std::string path = dir.File("shared.wav");
    Bytes first(800, 0x11), second(800, 0x22), third(960, 0x33);
    WriteWav(path, 6, first);
    {
        TagPlayRS p1(nullptr, NoSessions, path);
        TagPlayRS p2(nullptr, NoSessions, path);
        EXPECT_EQ(media::SharedWavCount(), 1u);
        FakeSend send(Owner(1));
        ASSERT_EQ(p1.StartToChannel(Owner(1), &send), 0);
        p1.Tick();
        EXPECT_EQ(p1.Remaining(), 640);
        EXPECT_EQ(p2.Remaining(), 800);
        p1.Stop();
    }
    EXPECT_EQ(media::SharedWavCount(), 0u);  // freed with its last player

    auto a = media::LoadWavShared(path);
    auto b = media::LoadWavShared(path);
    EXPECT_EQ(a.get(), b.get());
    // Replaced by a file of the same size (a new file moved over it).
    WriteWav(path + ".new", 6, second);
    std::filesystem::rename(path + ".new", path);
    auto c = media::LoadWavShared(path);
    ASSERT_NE(c.get(), a.get());
    EXPECT_EQ(c->audio, second);
    EXPECT_EQ(a->audio, first);  // the old version stays whole for whoever holds it
    // Rewritten in place.
    WriteWav(path, 6, third);
    auto d = media::LoadWavShared(path);
    EXPECT_EQ(d->audio, third);
    EXPECT_EQ(media::SharedWavCount(), 3u);
    // A file that is gone is refused, whatever was loaded from it before.
    std::filesystem::remove(path);
    EXPECT_FALSE(media::LoadWavShared(path)->Playable());
    a.reset(), b.reset(), c.reset(), d.reset();
    EXPECT_EQ(media::SharedWavCount(), 0u);
}

TEST(Recorder, SixtySecondsOfAChannel) {
    TempDir dir;
    TestClock time;
    const std::string path = dir.File("r.wav");
    FakeChannel ch(1);
    {
        TagRecordRS rec(nullptr, NoSessions, path);
        ASSERT_TRUE(rec.FileOpen());
        ASSERT_EQ(rec.StartChannel(Owner(1), &ch.recv), 0);
        uint8_t frame[160];
        for (int i = 0; i < 3000; ++i) {
            std::memset(frame, 0x20 + i % 64, sizeof frame);
            ch.recv.PushCoded(frame, 160);
            time.Tick(rec);  // a frame every second tick
            time.Tick(rec);
            if (i % 25 == 24) rec.ProcessBuffers();
        }
        // 60 s of wall clock: the first frame's time passed as silence while the cushion
        // gathered, so one frame still waits behind it
        EXPECT_EQ(rec.Total(), 480000u);
        rec.End();  // and a stop records it
        EXPECT_EQ(rec.Total(), 480160u);
        EXPECT_EQ(rec.Dropped(), 0u);
        EXPECT_FALSE(HasSource(rec, &ch.recv));
    }
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 480160u);
    const media::WavAudio w = media::LoadWavFile(path);
    ASSERT_EQ(w.format, media::kWavAlaw);
    ASSERT_EQ(w.audio.size(), 480160u);
    EXPECT_EQ(w.audio[0], 0xD5);
    for (int i = 0; i < 3000; i += 499) EXPECT_EQ(w.audio[size_t(i + 1) * 160], uint8_t(0x20 + i % 64));
    std::ifstream in(path, std::ios::binary);
    uint8_t h[44];
    in.read(reinterpret_cast<char*>(h), 44);
    auto le32 = [&](int o) { return uint32_t(h[o] | h[o + 1] << 8 | h[o + 2] << 16 | uint32_t(h[o + 3]) << 24); };
    EXPECT_EQ(le32(4), 480196u);
    EXPECT_EQ(le32(40), 480160u);
}

// A recording follows the wall clock whatever the caller sends: time without audio (a caller
// who never sends, or stops for a while) is recorded as silence, so a limit in recorded bytes
// is a limit in time; a recorder held up records what it owes at its next tick.
TEST(Recorder, TimeWithoutAudioIsRecordedAsSilence) {
    struct Case {
        const char* name;
        int audioBefore, silentFrames, audioAfter;
    };
    for (const Case c : {Case{"never sends", 0, 1500, 0}, Case{"stops for 2 s", 50, 100, 50},
                         Case{"stops and never comes back", 50, 200, 0}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TestClock time;
        FakeChannel ch(1);
        TagRecordRS rec(nullptr, NoSessions, dir.File("s.wav"));
        ASSERT_EQ(rec.StartChannel(Owner(1), &ch.recv), 0);
        uint8_t frame[160];
        std::memset(frame, 0x2A, sizeof frame);
        auto frames = [&](int n, bool send) {
            for (int i = 0; i < n; ++i) {
                if (send) ch.recv.PushCoded(frame, 160);
                time.Tick(rec);
                time.Tick(rec);
                rec.ProcessBuffers();
            }
        };
        frames(c.audioBefore, true);
        frames(c.silentFrames, false);
        frames(c.audioAfter, true);
        const int all = c.audioBefore + c.silentFrames + c.audioAfter;
        EXPECT_EQ(rec.Total(), uint32_t(all * 160));
        // Held up for 300 ms: the next frame tick records all 15 frames it owes.
        time.clock.Advance(300000);
        time.Tick(rec);
        time.Tick(rec);
        EXPECT_EQ(rec.Total(), uint32_t((all + 16) * 160));
    }
}

TEST(Recorder, FileThatCannotBeCreated) {
    TempDir dir;
    TagRecordRS rec(nullptr, NoSessions, dir.File("no/such/dir/r.wav"));
    EXPECT_FALSE(rec.FileOpen());
    FakeChannel ch(1);
    EXPECT_EQ(rec.StartChannel(Owner(1), &ch.recv), -10);
    TagSession s;
    EXPECT_EQ(rec.Start(&s), -10);
    EXPECT_EQ(rec.ProcessBuffers(), -20);
}

// The conference of the session description: M1, M2, M3 speaking, L listening, player P and
// recorder W in the session.
TEST(Session, ConferenceWiring) {
    TempDir dir;
    Bytes pcm(3200, 0);
    WriteWav(dir.File("p.wav"), 1, pcm);
    FakeChannel m1(1), m2(2), m3(3), l(4);
    auto s = std::make_unique<TagSession>();
    auto leave = [&](TagRSBase* st) {
        if (s) s->RemoveRS(st);
    };
    TagPlayRS p(nullptr, leave, dir.File("p.wav"));
    TagRecordRS w(nullptr, leave, dir.File("w.wav"));

    s->Add(Owner(1), &m1.send, &m1.recv, false);
    s->Add(Owner(4), &l.send, &l.recv, true);
    s->Add(Owner(2), &m2.send, &m2.recv, false);
    ASSERT_EQ(p.StartToSession(s.get()), 0);
    ASSERT_EQ(w.Start(s.get()), 0);
    s->Add(Owner(3), &m3.send, &m3.recv, false);
    s->Add(Owner(3), &m3.send, &m3.recv, false);  // joining twice changes nothing
    EXPECT_EQ(s->ChannelCount(), 4);

    struct Expect {
        const char* name;
        TagSendBase* consumer;
        std::vector<TagRSBase*> sources;
    } table[] = {
        {"M1", &m1.send, {&m2.recv, &m3.recv, &p}},
        {"M2", &m2.send, {&m1.recv, &m3.recv, &p}},
        {"M3", &m3.send, {&m1.recv, &m2.recv, &p}},
        {"L", &l.send, {&m1.recv, &m2.recv, &m3.recv, &p}},
        {"W", &w, {&m1.recv, &m2.recv, &m3.recv, &p}},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.consumer->SourceCount(), int(e.sources.size()));
        for (TagRSBase* src : e.sources) EXPECT_TRUE(HasSource(*e.consumer, src));
    }

    // Stopping the player takes it out of every member.
    p.Stop();
    EXPECT_EQ(m1.send.SourceCount(), 2);
    EXPECT_EQ(w.SourceCount(), 3);

    // M2 leaves: the others still hear each other; M2's send stream loses every source,
    // a player playing straight to it included.
    TagPlayRS direct(nullptr, leave, dir.File("p.wav"));
    ASSERT_EQ(direct.StartToChannel(Owner(2), &m2.send), 0);
    s->Remove(Owner(2), &m2.send, &m2.recv);
    s->Remove(Owner(2), &m2.send, &m2.recv);  // no longer a member: nothing happens
    EXPECT_EQ(m2.send.SourceCount(), 0);
    EXPECT_TRUE(HasSource(m1.send, &m3.recv));
    EXPECT_TRUE(HasSource(m3.send, &m1.recv));
    EXPECT_FALSE(HasSource(m1.send, &m2.recv));
    EXPECT_EQ(s->ChannelCount(), 3);

    // Destroying the session leaves the channels without sources.
    w.End();
    s.reset();
    EXPECT_EQ(m1.send.SourceCount(), 0);
    EXPECT_EQ(m3.send.SourceCount(), 0);
    EXPECT_EQ(l.send.SourceCount(), 0);
}

TEST(Session, ListenOnlyMemberIsNotHeard) {
    FakeChannel m1(1), m2(2);
    TagSession s;
    s.Add(Owner(1), &m1.send, &m1.recv, false);
    s.Add(Owner(2), &m2.send, &m2.recv, true);
    EXPECT_EQ(m1.send.SourceCount(), 0);
    EXPECT_TRUE(HasSource(m2.send, &m1.recv));
}

// A session recorder mixes its members: two speaking members' frames are summed.
TEST(Session, RecorderMixesMembers) {
    TempDir dir;
    FakeChannel m1(1), m2(2);
    TagSession s;
    s.Add(Owner(1), &m1.send, &m1.recv, false);
    s.Add(Owner(2), &m2.send, &m2.recv, false);
    auto leave = [&](TagRSBase* st) { s.RemoveRS(st); };
    {
        TagRecordRS w(nullptr, leave, dir.File("mix.wav"));
        ASSERT_EQ(w.Start(&s), 0);
        short a[160], b[160];
        for (int i = 0; i < 160; ++i) {
            a[i] = 1000;
            b[i] = 2000;
        }
        TestClock time;
        for (int f = 0; f < 50; ++f) {
            m1.recv.PushLinear(a);
            m2.recv.PushLinear(b);
            time.Tick(w);
            time.Tick(w);
        }
        EXPECT_GT(w.Total(), 0u);
    }
    const media::WavAudio wav = media::LoadWavFile(dir.File("mix.wav"));
    ASSERT_FALSE(wav.audio.empty());
    // A-law of 3000 (the sum; no clipping, so no scaling) is 0x92.
    EXPECT_EQ(wav.audio.back(), 0x92);
}

// A player or recorder started again (to another channel, or to a session) moves there: it is
// on one worker and one target at a time, and after it is deleted no worker holds it.
TEST(PlayerRecorder, SecondStartMovesToTheNewTarget) {
    TempDir dir;
    WriteWav(dir.File("m.wav"), 6, Bytes(8000, 0x55));
    TagThreadCtrl ctrl(4, false);
    auto onWorkers = [&] {
        int n = 0;
        for (int i = 0; i < ctrl.WorkerCount(); ++i) n += ctrl.Worker(i)->Count();
        return n;
    };
    FakeChannel a(1), b(2), m(3);
    TagSession s;
    auto leave = [&](TagRSBase* st) { s.RemoveRS(st); };
    s.Add(Owner(3), &m.send, &m.recv, false);
    {
        TagPlayRS player(&ctrl, leave, dir.File("m.wav"));
        TagRecordRS rec(&ctrl, leave, dir.File("r.wav"));
        ASSERT_EQ(player.StartToChannel(Owner(1), &a.send), 0);
        ASSERT_EQ(rec.StartChannel(Owner(1), &a.recv), 0);
        ASSERT_EQ(player.StartToChannel(Owner(2), &b.send), 0);
        ASSERT_EQ(rec.StartChannel(Owner(2), &b.recv), 0);
        EXPECT_FALSE(HasSource(a.send, &player));
        EXPECT_TRUE(HasSource(b.send, &player));
        EXPECT_FALSE(HasSource(rec, &a.recv));
        EXPECT_TRUE(HasSource(rec, &b.recv));
        EXPECT_EQ(onWorkers(), 2);
        ASSERT_EQ(player.StartToSession(&s), 0);
        ASSERT_EQ(rec.Start(&s), 0);
        EXPECT_FALSE(HasSource(b.send, &player));
        EXPECT_TRUE(HasSource(m.send, &player));
        EXPECT_FALSE(HasSource(rec, &b.recv));
        EXPECT_TRUE(HasSource(rec, &m.recv));
        EXPECT_EQ(onWorkers(), 2);
    }
    EXPECT_EQ(onWorkers(), 0);
    EXPECT_EQ(m.send.SourceCount(), 0);
}
