#include "WavReader.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace media;

namespace {

using Bytes = std::vector<uint8_t>;

void Add32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Add16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void AddId(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}

Bytes Chunk(const char* id, const Bytes& body, uint32_t sizeField) {
    Bytes b;
    AddId(b, id);
    Add32(b, sizeField);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);  // RIFF pads odd chunks
    return b;
}
Bytes Chunk(const char* id, const Bytes& body) { return Chunk(id, body, uint32_t(body.size())); }

Bytes Fmt(uint16_t tag, uint32_t rate, uint16_t bits, int extra = 0, uint16_t channels = 1) {
    Bytes f;
    Add16(f, tag);
    Add16(f, channels);
    Add32(f, rate);
    Add32(f, rate * channels * bits / 8);
    Add16(f, uint16_t(channels * bits / 8));
    Add16(f, bits);
    if (extra) {
        Add16(f, 0);
        f.resize(f.size() + extra - 2, 0);
    }
    return Chunk("fmt ", f);
}

Bytes Riff(std::initializer_list<Bytes> chunks) {
    Bytes body;
    AddId(body, "WAVE");
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    AddId(b, "RIFF");
    Add32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes Audio(size_t n, uint8_t seed = 1) {
    Bytes a(n);
    for (size_t i = 0; i < n; ++i) a[i] = uint8_t(seed + i * 7);
    return a;
}

}  // namespace

TEST(WavReader, FormatsAndChunkLayouts) {
    const Bytes a1000 = Audio(1000);
    const Bytes tail = Chunk("LIST", Bytes(26, 'x'));
    struct Case {
        const char* name;
        Bytes file;
        int format;
        Bytes audio;
    } cases[] = {
        {"pcm16", Riff({Fmt(1, 8000, 16), Chunk("data", a1000)}), kWavLinear16, a1000},
        {"alaw", Riff({Fmt(6, 8000, 8), Chunk("data", a1000)}), kWavAlaw, a1000},
        {"alaw with 18-byte fmt", Riff({Fmt(6, 8000, 8, 2), Chunk("data", a1000)}), kWavAlaw, a1000},
        {"LIST between fmt and data", Riff({Fmt(1, 8000, 16), Chunk("LIST", Bytes(26, 'x')), Chunk("data", a1000)}),
         kWavLinear16, a1000},
        {"fact and LIST (ffmpeg)",
         Riff({Fmt(6, 8000, 8, 2), Chunk("fact", Bytes(4, 0)), Chunk("LIST", Bytes(27, 'y')), Chunk("data", a1000)}),
         kWavAlaw, a1000},
        {"odd LIST written without its pad byte",
         Riff({Fmt(1, 8000, 16), Bytes{'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c'}, Chunk("data", a1000)}),
         kWavLinear16, a1000},
        {"odd last chunk without its pad byte (51 bytes)",
         Riff({Fmt(1, 8000, 16), Bytes{'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 'd', 'a', 't', 'a'}}),
         kWavLinear16, {}},
        {"Fake chunk first", Riff({Chunk("Fake", Bytes(10, 0)), Fmt(1, 8000, 16), Chunk("data", a1000)}),
         kWavLinear16, a1000},
        {"chunk after a fitting data chunk is not audio", Riff({Fmt(1, 8000, 16), Chunk("data", a1000), tail}),
         kWavLinear16, a1000},
        {"data size 0 plays to the end", Riff({Fmt(1, 8000, 16), Chunk("data", a1000, 0)}), kWavLinear16, a1000},
        {"data size past the end plays to the end", Riff({Fmt(1, 8000, 16), Chunk("data", a1000, 0xFFFFFFFF)}),
         kWavLinear16, a1000},
        {"16 kHz", Riff({Fmt(1, 16000, 16), Chunk("data", a1000)}), kWavBadRate, {}},
        {"16-bit A-law", Riff({Fmt(6, 8000, 16), Chunk("data", a1000)}), kWavBadAlawBits, {}},
        {"stereo PCM", Riff({Fmt(1, 8000, 16, 0, 2), Chunk("data", a1000)}), kWavBadLayout, {}},
        {"stereo A-law", Riff({Fmt(6, 8000, 8, 0, 2), Chunk("data", a1000)}), kWavBadLayout, {}},
        {"8-bit PCM", Riff({Fmt(1, 8000, 8), Chunk("data", a1000)}), kWavBadLayout, {}},
        {"mu-law refused", Riff({Fmt(7, 8000, 8), Chunk("data", a1000)}), kWavUnsupported, {}},
        {"data before fmt", Riff({Chunk("data", a1000), Fmt(1, 8000, 16)}), kWavUnsupported, {}},
        {"no data chunk", Riff({Fmt(1, 8000, 16)}), kWavLinear16, {}},
        {"empty data chunk", Riff({Fmt(1, 8000, 16), Chunk("data", {})}), kWavLinear16, {}},
        {"truncated fmt", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1},
         kWavUnsupported, {}},
        {"not RIFF", Audio(200), kWavAlaw, {}},
        {"empty file", {}, kWavAlaw, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes exact(c.file.begin(), c.file.end());  // no spare capacity: overreads show
        const WavAudio w = ParseWav(exact.data(), exact.size());
        EXPECT_EQ(w.format, c.format);
        EXPECT_EQ(w.audio, c.audio);
        EXPECT_EQ(w.Playable(), !c.audio.empty());
    }
}

TEST(WavReader, LoadsFromFileAndRefusesMissingFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("media_wav_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Bytes audio = Audio(40000);  // more than one read piece
    const Bytes file = Riff({Fmt(6, 8000, 8), Chunk("data", audio)});
    const auto path = (dir / "a.wav").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    const WavAudio w = LoadWavFile(path);
    EXPECT_EQ(w.format, kWavAlaw);
    EXPECT_EQ(w.audio, audio);
    const WavAudio missing = LoadWavFile((dir / "none.wav").string());
    EXPECT_EQ(missing.format, kWavNotOpened);
    EXPECT_FALSE(missing.Playable());
    std::filesystem::remove_all(dir);
}

// A device, a FIFO without writer, a folder or a huge file is refused at once.
TEST(WavReader, RefusesFilesWithoutAnEndItCanLoad) {
    const auto dir = std::filesystem::temp_directory_path() / ("media2_wavx_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto fifo = (dir / "fifo.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = (dir / "huge.wav").string();
    { std::ofstream(huge, std::ios::binary) << "RIFF"; }
    std::filesystem::resize_file(huge, kWavMaxFileBytes + 1);  // sparse: costs no disk
    const struct {
        std::string path;
        int format;
    } cases[] = {{"/dev/zero", kWavNotAFile}, {fifo, kWavNotAFile}, {dir.string(), kWavNotAFile},
                 {huge, kWavTooLarge}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const WavAudio w = LoadWavFile(c.path);
        EXPECT_EQ(w.format, c.format);
        EXPECT_FALSE(w.Playable());
    }
    std::filesystem::remove_all(dir);
}

TEST(WavWriter, HeaderBytes) {
    const auto h = AlawWavHeader(480000);
    const uint8_t expect[44] = {'R', 'I', 'F', 'F', 0x24, 0x53, 0x07, 0x00, 'W', 'A', 'V', 'E',
                                'f', 'm', 't', ' ', 16, 0, 0, 0, 6, 0, 1, 0,
                                0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0,
                                'd', 'a', 't', 'a', 0x00, 0x53, 0x07, 0x00};
    EXPECT_EQ(0, std::memcmp(h.data(), expect, 44));
}

TEST(WavWriter, FileRoundTripsThroughTheReader) {
    const auto dir = std::filesystem::temp_directory_path() / ("media_wavw_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "rec.wav").string();
    {
        std::ofstream(path) << "old content that must go away, longer than anything else here.......";
    }
    WavAlawFile f;
    ASSERT_TRUE(f.Create(path));
    EXPECT_EQ(std::filesystem::file_size(path), 44u);
    const Bytes a = Audio(1000), b = Audio(600, 9);
    ASSERT_TRUE(f.Append(a.data(), a.size()));
    ASSERT_TRUE(f.Append(b.data(), b.size()));
    ASSERT_EQ(f.WriteHeader(1600), 0);
    f.Close();
    EXPECT_EQ(f.WriteHeader(0), -10);
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 1600u);
    const WavAudio w = LoadWavFile(path);
    EXPECT_EQ(w.format, kWavAlaw);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(w.audio, ab);

    WavAlawFile bad;
    EXPECT_FALSE(bad.Create((dir / "no" / "such" / "dir.wav").string()));
    EXPECT_FALSE(bad.IsOpen());
    EXPECT_NE(bad.Error(), 0);
    EXPECT_EQ(bad.WriteHeader(0), -10);
    std::filesystem::remove_all(dir);
}
