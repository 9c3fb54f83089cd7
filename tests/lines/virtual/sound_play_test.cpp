// The sound-card player, the .VOX conversion and the recorder, on file devices.
#include "G711.h"
#include "SoundDevice.h"
#include "SoundFiles.h"
#include "WavePlay.h"
#include "../ScriptedSip.h"
#include "WaveRecord.h"
#include "speech/WaveOut.h"

#include "Clock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Plays one file to the end on a speaker file of its own; the speaker's samples.
std::vector<int16_t> PlayToEnd(const SoundDir& d, const std::string& file, int* status, int offset = 0,
                               const std::string& speaker = "out.wav") {
    // The devices are set before the player is built, because the constructor already starts the
    // play.
    SetSoundDevices("file:" + d.Path(speaker), "");
    TagWavePlay p(d.Path(file), 100, -1, 0, offset);
    *status = p.status;
    // Waits at most about 2 s, so a player that never ends fails the check below instead of
    // hanging the test.
    for (int i = 0; i < 200 && !p.IsEnd(); ++i) plat::SleepMs(10);
    EXPECT_TRUE(p.IsEnd());
    // The speaker file is read while the player still exists; its destructor runs only after the
    // samples have been taken.
    return WavSamples(d.Read(speaker));
}

// The samples expected from A-law bytes: one per byte, so 300 bytes give 300 samples.
std::vector<int16_t> Alaw(const std::string& bytes) {
    std::vector<int16_t> v;
    for (char c : bytes) v.push_back(g711::AlawToLinear(uint8_t(c)));
    return v;
}

// Each byte depends only on its index, so AlawBytes(800) is exactly the start of AlawBytes(890),
// and a shortened play can be compared with a shorter string. The pattern repeats after 128 bytes,
// and its first byte, 0x55, cannot begin a RIFF header.
std::string AlawBytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char(0x55 ^ (i * 7 % 128));
    return s;
}

}  // namespace

// Headerless files lose their last 90 bytes and need at least 100 left: 190 bytes play 100, while
// 189 would leave 99 and are refused with -2. WAV files are played whole, but 20 samples, 40 bytes
// of audio, are too few. An unsupported rate or sample size gives the same -2, and nothing is
// heard.
TEST(WavePlay, PlaysTheAudioOfEachLayout) {
    const std::vector<int16_t> ramp = Ramp(400);
    // The size counts only the content: "INFOab" is 6 bytes, so the whole chunk takes 14 and the
    // walk to the data chunk must step over all of them.
    const std::string list = "LIST" + Le32(6) + "INFOab";
    const std::string fact = "fact" + Le32(4) + Le32(400);
    const std::string alaw = AlawBytes(300);
    struct Case {
        const char* what;
        std::string file;
        int status;
        std::vector<int16_t> heard;
    } cases[] = {
        {"headerless A-law: the last 90 bytes are not played", AlawBytes(890), 0, Alaw(AlawBytes(800))},
        {"headerless, 190 bytes: 100 played", AlawBytes(190), 0, Alaw(AlawBytes(100))},
        {"headerless, 189 bytes: too short", AlawBytes(189), -2, {}},
        {"16-bit WAV", Wav(1, 8000, 16, Pcm16(ramp)), 0, ramp},
        {"the recorder's 20-byte fmt chunk", Wav(1, 8000, 16, Pcm16(ramp), "", 20), 0, ramp},
        {"LIST and fact chunks before the data", Wav(1, 8000, 16, Pcm16(ramp), list + fact), 0, ramp},
        {"two LIST chunks", Wav(1, 8000, 16, Pcm16(ramp), list + list), 0, ramp},
        {"A-law WAV", Wav(6, 8000, 8, alaw), 0, Alaw(alaw)},
        {"a WAV of another rate", Wav(1, 16000, 16, Pcm16(ramp)), -2, {}},
        {"a 24-bit WAV", Wav(1, 8000, 24, std::string(600, '\x10')), -2, {}},
        {"a 16-bit mu-law WAV", Wav(7, 8000, 16, alaw), -2, {}},
        {"a WAV of 40 bytes of audio", Wav(1, 8000, 16, Pcm16(Ramp(20))), -2, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoundDir d;
        d.Write("voice", c.file);
        // Starts at 1, a status that no row expects.
        int status = 1;
        const auto heard = PlayToEnd(d, "voice", &status, 0, "out" + std::to_string(n++) + ".wav");
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(heard, c.heard);
    }
    SoundDir d;
    int status = 0;
    PlayToEnd(d, "missing", &status);
    // A missing file has its own status, apart from the -2 of a file that is there but cannot be
    // played.
    EXPECT_EQ(status, -1);
}

// Whatever the speech commands write (16-bit, A-law, mu-law, 8-bit linear) plays on the card as
// the samples that format keeps of the original.
TEST(WavePlay, PlaysEveryFormatTheSpeechCommandsWrite) {
    std::vector<int16_t> voice;
    // Spreads the samples over -15000 to 14999 in steps of 997, so both signs and many sizes go
    // through each encoding.
    for (int i = 0; i < 400; ++i) voice.push_back(int16_t((i * 997) % 30000 - 15000));
    // The function gives what is left of a sample after it is encoded and decoded again. For 8-bit
    // linear only the high byte survives, rounded down: -15000 becomes -59 * 256 = -15104.
    struct Case {
        int format;
        int16_t (*kept)(int16_t);
    } cases[] = {
        {0, [](int16_t s) { return s; }},
        {1, [](int16_t s) { return g711::AlawToLinear(speech::LinearToAlaw(s)); }},
        {2, [](int16_t s) { return g711::UlawToLinear(speech::LinearToUlaw(s)); }},
        {3, [](int16_t s) { return int16_t((s >> 8) * 256); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        SoundDir d;
        ASSERT_TRUE(speech::WriteWave(d.Path("voice.wav"), voice, c.format));
        std::vector<int16_t> want;
        for (int16_t s : voice) want.push_back(c.kept(s));
        int status = 1;
        EXPECT_EQ(PlayToEnd(d, "voice.wav", &status), want);
        EXPECT_EQ(status, 0);
    }
    // A mu-law play resumes at a byte offset: one byte per sample.
    SoundDir d;
    ASSERT_TRUE(speech::WriteWave(d.Path("u.wav"), voice, 2));
    int status = 1;
    // The offset skips 300 of the 400 one-byte samples, which leaves 100.
    EXPECT_EQ(PlayToEnd(d, "u.wav", &status, 300).size(), 100u);
}

// A SIP line told to play on the sound card plays a WAV file there without waiting, plays nothing
// on the call, and answers -1 either way.
TEST(WavePlay, SipLinePlaysWavFilesOnTheSoundCardWithTheFlag) {
    // Since the answer is -1 whether or not the file plays, the speaker file is the only proof of
    // a play. The upper-case extension of a.WAV must be accepted too.
    SoundDir d;
    const std::vector<int16_t> ramp = Ramp(400);
    d.Write("a.WAV", Wav(1, 8000, 16, Pcm16(ramp)));
    d.Write("b.pcm", AlawBytes(400));
    SetSoundDevices("file:" + d.Path("out.wav"), "");
    ScriptedSipLine line;
    EXPECT_EQ(line.Play(d.Path("a.WAV"), 1, 1), -1);
    for (int i = 0; i < 200 && !line.IsPcPlayEnd(); ++i) plat::SleepMs(10);
    EXPECT_EQ(WavSamples(d.Read("out.wav")), ramp);
    EXPECT_EQ(line.StartLoopPlay(d.Path("b.pcm"), 1), -1);     // only WAV files
    EXPECT_EQ(line.Play(d.Path("missing.wav"), 0, 1), -1);
    for (int i = 0; i < 200 && !line.IsPcPlayEnd(); ++i) plat::SleepMs(10);
    // The speaker file still holds just the first play, so neither the headerless file nor the
    // missing one added any sound.
    EXPECT_EQ(WavSamples(d.Read("out.wav")), ramp);
    // No player was started on the call itself, even for the file that was heard on the card.
    EXPECT_EQ(line.Sip().players, 0);
}

// Open numbers its failures differently from the constructor: a missing file is -2 here but status
// -1 there, and a file too short to play is -3 here but -2 there.
TEST(WavePlay, OpenStartsAtTheOffsetAndReportsItsOwnCodes) {
    SoundDir d;
    const std::vector<int16_t> ramp = Ramp(400);
    d.Write("a.wav", Wav(1, 8000, 16, Pcm16(ramp)));
    d.Write("short", AlawBytes(150));
    SetSoundDevices("file:" + d.Path("out.wav"), "");
    TagWavePlay p(d.Path("a.wav"), 100, -1, 0, 0);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.Open(d.Path("missing"), 100, 0, 0), -2);
    EXPECT_EQ(p.Open(d.Path("short"), 100, 0, 0), -3);
    // The first play was not waited for, so the samples it left are counted rather than assumed.
    // The exact total checked later also requires that it adds nothing after this point.
    const size_t before = WavSamples(d.Read("out.wav")).size();
    // 200 bytes into 16-bit audio: from its 100th sample on.
    ASSERT_EQ(p.Open(d.Path("a.wav"), 100, 0, 200), 0);
    for (int i = 0; i < 200 && !p.IsEnd(); ++i) plat::SleepMs(10);
    const auto all = WavSamples(d.Read("out.wav"));
    // 200 bytes are 100 samples, so 300 of the 400 remain. This must hold before the comparison
    // below, which reads ramp from sample 100 for as many samples as were added.
    ASSERT_EQ(all.size(), before + 300);
    EXPECT_TRUE(std::equal(all.begin() + long(before), all.end(), ramp.begin() + 100));
}

// The file holds 160 samples, 20 ms, so about seven rounds fit into the 150 ms wait; asking for
// three leaves room for a slow start. Volume is a percentage: 1000 at 50 is heard as 500.
TEST(WavePlay, LoopsUntilStoppedAndScalesByTheVolume) {
    SoundDir d;
    d.Write("a.wav", Wav(1, 8000, 16, Pcm16(std::vector<int16_t>(160, 1000))));
    SetSoundDevices("file:" + d.Path("out.wav"), "");
    TagWavePlay p(d.Path("a.wav"), 50, -1, 0, 0, true);
    plat::SleepMs(150);
    EXPECT_FALSE(p.IsEnd());
    p.Stop();
    EXPECT_TRUE(p.IsEnd());
    const auto heard = WavSamples(d.Read("out.wav"));
    EXPECT_GE(heard.size(), 3 * 160u);  // 20 ms of audio heard again and again
    EXPECT_EQ(heard.front(), 500);
    // A volume above the range is accepted and held at 100 instead of being refused.
    EXPECT_EQ(p.SetVolume(150), 0);
    EXPECT_EQ(p.Volume(), 100);
}

// Each byte holds two 4-bit codes and each code gives one 16-bit sample, so 100 bytes become 200
// samples or 400 bytes. The header takes 12 + 26 + 8 = 46 bytes because the fmt chunk has 18 bytes
// of content, which puts the data size at byte 42.
TEST(VoxFile, DecodesToA46ByteWavAndConvertsOnlyWhenNewer) {
    SoundDir d;
    // Nibble 7 again and again: the largest step up, until the decoder's limit of 2047.
    d.Write("hello.VOX", std::string(100, '\x77'));
    std::string wavName;
    // A name that is not .VOX needs no conversion and returns 0; a .VOX name returns 1 and hands
    // back the name of its WAV file.
    EXPECT_EQ(PrepareVoxFile(d.Path("hello.wav"), wavName), 0);
    ASSERT_EQ(PrepareVoxFile(d.Path("hello.VOX"), wavName), 1);
    EXPECT_EQ(wavName, d.Path("hello.VOX.wav"));
    const std::string wav = d.Read("hello.VOX.wav");
    ASSERT_EQ(wav.size(), 46u + 400u);
    EXPECT_EQ(Get32(wav, 4), 38u + 400u);
    EXPECT_EQ(Get32(wav, 16), 18u);
    EXPECT_EQ(Get32(wav, 42), 400u);
    const auto s = WavSamples(wav);
    ASSERT_EQ(s.size(), 200u);
    // Code 7 adds the step, its half and its quarter to the eighth that is always added, in whole
    // numbers: 9 + 73 + 36 + 18 = 136. The output is ten times the decoder's value, so the first
    // sample is 1360 and the limit of 2047 appears as 20470.
    EXPECT_EQ(s[0], 10 * (73 / 8 + 73 + 36 + 18));  // step 73 at index 16
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    EXPECT_EQ(s.back(), 20470);

    // An unchanged .VOX file is not converted again; a newer one is.
    d.Write("hello.VOX.wav", "marker");
    PrepareVoxFile(d.Path("hello.VOX"), wavName);
    EXPECT_EQ(d.Read("hello.VOX.wav"), "marker");
    // Sets the WAV file's times far into the past, which makes the .VOX file the newer one without
    // waiting for the clock.
    struct utimbuf old{1000000, 1000000};
    ::utime(d.Path("hello.VOX.wav").c_str(), &old);
    PrepareVoxFile(d.Path("hello.VOX"), wavName);
    EXPECT_EQ(d.Read("hello.VOX.wav").size(), 446u);

    // The two failures are told apart: -1 when the source is missing, -2 when the output cannot be
    // created because its folder does not exist.
    EXPECT_EQ(VoxToWav(d.Path("none.vox"), d.Path("x.wav")), -1);
    EXPECT_EQ(VoxToWav(d.Path("hello.VOX"), d.Path("no/such/x.wav")), -2);

    // The player plays a .VOX file through its WAV file.
    int status = 1;
    EXPECT_EQ(PlayToEnd(d, "hello.VOX", &status), s);
    EXPECT_EQ(status, 0);
}

// The recorder writes a 20-byte fmt chunk, so its header is 12 + 28 + 8 = 48 bytes. The data size
// n sits at byte 44, and the RIFF size is 48 - 8 + n = 40 + n.
TEST(WaveRecord, WritesTheSizesOfWhatWasRecorded) {
    SoundDir d;
    const std::vector<int16_t> mic = Ramp(4000);
    d.Write("mic.wav", Wav(1, 8000, 16, Pcm16(mic)));
    SetSoundDevices("", "file:" + d.Path("mic.wav"));
    {
        TagWaveRecord rec(d.Path("rec.wav"), -1);
        ASSERT_EQ(rec.status, 0);
        ASSERT_EQ(rec.Start(), 0);
        // Half of the 500 ms microphone file, so the recording ends before the input does.
        plat::SleepMs(250);
        rec.Close();
    }
    const std::string file = d.Read("rec.wav");
    const uint32_t n = Get32(file, 44);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(file.size(), 48u + n);
    EXPECT_EQ(Get32(file, 4), 40u + n);
    EXPECT_EQ(Get32(file, 16), 20u);
    const auto got = WavSamples(file);
    // Also keeps the comparison below inside mic, since that reads as many samples from mic as
    // were recorded.
    ASSERT_LT(got.size(), mic.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), mic.begin()));

    // No capture device: nothing recorded, both sizes stay 0.
    SetSoundDevices("", "file:" + d.Path("missing.wav"));
    {
        TagWaveRecord rec(d.Path("empty.wav"), -1);
        // The constructor has already created the file, so a failed Start leaves a bare 48-byte
        // header behind.
        EXPECT_EQ(rec.Start(), -3);
        EXPECT_TRUE(rec.IsEnd());
    }
    const std::string empty = d.Read("empty.wav");
    ASSERT_EQ(empty.size(), 48u);
    EXPECT_EQ(Get32(empty, 4), 40u);
    EXPECT_EQ(Get32(empty, 44), 0u);
    EXPECT_EQ(TagWaveRecord(d.Path("no/such/rec.wav"), -1).status, -1);
}

TEST(SoundDevice, AlsaDevicesOpenByNameAndUnknownOnesAreRefused) {
    std::string err;
    // A failed open returns null and names the device in the error text.
    EXPECT_EQ(OpenSoundOut(SoundFormat{}, &err, "no_such_pcm_device"), nullptr);
    EXPECT_NE(err.find("no_such_pcm_device"), std::string::npos);
    // ALSA's "null" device discards what it is given, so opening and writing can be tested without
    // a sound card. Where it cannot be opened the rest is skipped, not failed.
    auto out = OpenSoundOut(SoundFormat{}, &err, "null");
    if (!out) GTEST_SKIP() << "no ALSA null device: " << err;
    const std::vector<int16_t> tone(800, 100);
    EXPECT_TRUE(out->Write(tone.data(), tone.size()));
}
