// Players, recorders, sessions and digits through the exported functions of the shared
// library, on external channels (A-law in and out, no network).
#include "HbrMediaApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Each test declares one of these first, so it is destroyed last: the engine runs and the folder
// exists for the whole test body. The folder name holds the process id, which keeps parallel test
// runs apart.
struct Engine {
    std::filesystem::path dir;
    Engine() {
        dir = std::filesystem::temp_directory_path() / ("media_api_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // EXPECT is used because a fatal ASSERT cannot be used in a constructor. The 0 also
        // requires that the previous test has shut the engine down.
        EXPECT_EQ(ms_init(), 0);
    }
    ~Engine() {
        // The engine ends before its folder is deleted, so recorders and players still open at the
        // end of a test are not left working on removed files.
        ms_exit();
        std::filesystem::remove_all(dir);
    }
    std::string File(const std::string& n) const { return (dir / n).string(); }
};

// The header is 44 bytes: 40 fixed ones and the data length. The RIFF size stays 0, and channels
// changes the channel count field alone, while byte rate and block size remain those of mono.
void WriteAlawWav(const std::string& path, const Bytes& audio, uint8_t channels = 1) {
    Bytes h = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 6, 0, channels, 0,
               0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a'};
    const uint32_t n = uint32_t(audio.size());
    // The data length goes in little-endian: 800 bytes become 0x20, 0x03, 0, 0.
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(n >> (8 * i)));
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
    f.write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size()));
}

void* ExternalChannel() {
    void* ch = nullptr;
    EXPECT_EQ(ms_external_channel_create(&ch), 0);
    // Payload type 8 makes the channel A-law both ways, so tests can compare raw bytes.
    EXPECT_EQ(ms_external_channel_start(ch, 8), 0);
    return ch;
}

// Reads `want` bytes of a channel's output, 160 at a time, within a time limit.
Bytes Collect(void* ch, size_t want, int limitMs = 5000) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (out.size() < want && std::chrono::steady_clock::now() < end) {
        uint8_t buf[160];
        // The length is capacity going in and bytes delivered coming out, so it is set anew for
        // each read.
        int len = 160;
        ms_get_data(ch, buf, &len);
        if (len > 0)
            out.insert(out.end(), buf, buf + len);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // After a timeout this is shorter than asked for, possibly empty; callers compare the result
    // to notice.
    return out;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    // The values run from 0x80 to 0xF7: index 1 gives 0x87, 17 gives 0xF7 and 18 wraps to 0x86.
    // Neighbouring bytes always differ, so no frame can be mistaken for silence, and frames next
    // to each other differ too. The sequence repeats after 120 bytes.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(0x80 | (i * 7 % 120));
    return b;
}

}  // namespace

TEST(Media2Api, UnknownHandlesAndTargets) {
    Engine e;
    void* bogus = reinterpret_cast<void*>(uintptr_t(0x7FFFFFF0));
    void* ch = ExternalChannel();
    void* s = nullptr;
    ASSERT_EQ(ms_session_create(&s), 0);
    // Both handles are unknown and the answer is -1, the session's code; a bad channel in a good
    // session gives -2.
    EXPECT_EQ(ms_session_add(bogus, bogus), -1);
    EXPECT_EQ(ms_session_add(s, bogus), -2);
    EXPECT_EQ(ms_session_listen(s, bogus), -2);
    EXPECT_EQ(ms_session_remove(bogus, ch), -1);
    EXPECT_EQ(ms_session_remove(s, ch), 0);  // not a member: nothing happens
    EXPECT_EQ(ms_session_add(ch, ch), -1);   // a channel handle is no session

    // A non-null start value proves that the call itself clears the handle. Creation returns 0
    // even on failure, so callers must look at the handle.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(ms_playing_create(&p, e.File("none.wav").c_str()), 0);
    EXPECT_EQ(p, nullptr);
    WriteAlawWav(e.File("a.wav"), Pattern(800));
    ASSERT_EQ(ms_playing_create(&p, e.File("a.wav").c_str()), 0);
    ASSERT_NE(p, nullptr);
    int end = 9;
    EXPECT_EQ(ms_playing_is_end(bogus, &end), 0);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(ms_playing_is_end(p, &end), 0);
    EXPECT_EQ(end, 1);  // never started
    EXPECT_EQ(ms_playing_start(bogus, 1, ch), -1);
    EXPECT_EQ(ms_playing_start(p, 2, ch), -2);  // mode 2 wants a session
    EXPECT_EQ(ms_playing_start(p, 1, s), -2);   // other modes want a channel

    void* r = nullptr;
    ASSERT_EQ(ms_recording_create(&r, e.File("no/dir/r.wav").c_str()), 0);
    ASSERT_NE(r, nullptr);  // a handle even when the file cannot be created
    EXPECT_EQ(ms_recording_start(r, 1, ch), -10);
    // The target is judged before the file: this recorder has no usable file, yet the wrong kind
    // of target gives -2 and not -10.
    EXPECT_EQ(ms_recording_start(r, 2, ch), -2);
    int bytes = 5;
    EXPECT_EQ(ms_recorded_length(bogus, &bytes), 0);
    EXPECT_EQ(bytes, -1);
    EXPECT_EQ(ms_recording_stop(bogus), -1);

    char digits[8];
    int len = 0;
    EXPECT_EQ(ms_dtmf_get_str(bogus, digits, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(ms_dtmf_dial(bogus, "1"), -1);
    EXPECT_EQ(ms_dtmf_dial(ch, "1"), 0);  // an external channel sends nothing

    EXPECT_EQ(ms_playing_destory(p), 0);
    EXPECT_EQ(ms_playing_destory(p), -1);
    EXPECT_EQ(ms_recording_destory(r), 0);
    EXPECT_EQ(ms_recording_destory(r), -1);
    EXPECT_EQ(ms_session_destory(s), 0);
    EXPECT_EQ(ms_session_destory(s), -1);
    EXPECT_EQ(ms_channel_destory(ch), 0);
}

// A file the player cannot play, or one without an end, gives no handle, and at once.
TEST(Media2Api, PlayerRefusesWhatItCannotPlay) {
    Engine e;
    WriteAlawWav(e.File("stereo.wav"), Pattern(1600), 2);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // player that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(e.File("fifo.wav").c_str(), 0600), 0);
    for (const std::string& f : {e.File("stereo.wav"), std::string("/dev/zero"), e.File("fifo.wav")}) {
        SCOPED_TRACE(f);
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(ms_playing_create(&p, f.c_str()), 0);
        EXPECT_EQ(p, nullptr);
    }
}

TEST(Media2Api, PlayerToAChannelComesOutUnchanged) {
    Engine e;
    const Bytes audio = Pattern(160 * 12);
    WriteAlawWav(e.File("a.wav"), audio);
    void* ch = ExternalChannel();
    void* p = nullptr;
    ASSERT_EQ(ms_playing_create(&p, e.File("a.wav").c_str()), 0);
    ASSERT_EQ(ms_playing_start(p, 1, ch), 0);
    int end = -5;
    EXPECT_EQ(ms_playing_is_end(p, &end), 0);
    // The file lasts 240 ms (1920 bytes at 8000 a second), so it cannot have finished this soon
    // after the start.
    EXPECT_EQ(end, 0);
    const Bytes got = Collect(ch, audio.size());
    EXPECT_EQ(got, audio);  // one A-law source: forwarded byte for byte
    // The last bytes may be read before the player reports its end, so the end is polled for up to
    // about 2 s.
    for (int i = 0; i < 100 && end != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ms_playing_is_end(p, &end);
    }
    EXPECT_EQ(end, 1);
    // A player that has reached its end cannot be started again.
    EXPECT_EQ(ms_playing_start(p, 1, ch), -10);
    EXPECT_EQ(ms_playing_stop(p), 0);
    EXPECT_EQ(ms_playing_stop(p), 0);
    EXPECT_EQ(ms_playing_destory(p), 0);
    EXPECT_EQ(ms_channel_destory(ch), 0);
}

// A recording holds what the channel received, in order, and silence for the time nothing came
// (before the first frame while the source's cushion gathered, and any frame that came late).
TEST(Media2Api, RecordingAChannelWritesWhatItReceived) {
    Engine e;
    void* ch = ExternalChannel();
    void* r = nullptr;
    const std::string path = e.File("r.wav");
    ASSERT_EQ(ms_recording_create(&r, path.c_str()), 0);
    ASSERT_EQ(ms_recording_start(r, 1, ch), 0);
    const Bytes audio = Pattern(160 * 25);
    for (size_t i = 0; i < audio.size(); i += 160) {
        ASSERT_EQ(ms_push_data(ch, audio.data() + i, 160), 0);
        // 160 bytes are 20 ms of audio, so frames are pushed at the pace of a live source.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int bytes = 0;
    ms_recorded_length(r, &bytes);
    EXPECT_GE(bytes, int(audio.size()) - 3 * 160);  // the time that passed, less the cushion
    EXPECT_EQ(ms_recording_stop(r), 0);
    // The length is read again because recording went on until the stop; the file size is checked
    // against this final value.
    ms_recorded_length(r, &bytes);
    EXPECT_EQ(ms_recording_destory(r), 0);
    std::ifstream f(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 44 + size_t(bytes));
    ASSERT_EQ((file.size() - 44) % 160, 0u);
    Bytes heard;
    for (size_t i = 44; i < file.size(); i += 160) {
        const Bytes frame(file.begin() + long(i), file.begin() + long(i) + 160);
        // Frames of pure silence are fill and are dropped. What remains must equal the pushed
        // audio, so a lost, repeated or reordered frame shows.
        if (frame != Bytes(160, 0xD5)) heard.insert(heard.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(heard, audio);
    EXPECT_EQ(ms_channel_destory(ch), 0);
}

TEST(Media2Api, BridgedChannelsHearEachOtherUntilRemoved) {
    Engine e;
    void* a = ExternalChannel();
    void* b = ExternalChannel();
    void* s = nullptr;
    ASSERT_EQ(ms_session_create(&s), 0);
    ASSERT_EQ(ms_session_add(s, a), 0);
    ASSERT_EQ(ms_session_add(s, b), 0);
    // Adding twice must not count twice: the single remove below has to silence b.
    ASSERT_EQ(ms_session_add(s, b), 0);  // already a member
    const Bytes audio = Pattern(160 * 8);
    for (size_t i = 0; i < audio.size(); i += 160) ASSERT_EQ(ms_push_data(a, audio.data() + i, 160), 0);
    EXPECT_EQ(Collect(b, audio.size()), audio);  // b hears a, unchanged
    // This waits out the full 200 ms, since only a timeout can show that nothing arrives.
    EXPECT_TRUE(Collect(a, 160, 200).empty());   // a does not hear itself
    ASSERT_EQ(ms_session_remove(s, b), 0);
    // Pushing still succeeds when a is alone in the session; the audio just reaches nobody.
    for (size_t i = 0; i < audio.size(); i += 160) ASSERT_EQ(ms_push_data(a, audio.data() + i, 160), 0);
    EXPECT_TRUE(Collect(b, 160, 200).empty());
    EXPECT_EQ(ms_session_destory(s), 0);
    EXPECT_EQ(ms_channel_destory(a), 0);
    EXPECT_EQ(ms_channel_destory(b), 0);
}
