/*
 * Encodes 16-bit samples as PCM, A-law or mu-law and writes them behind a 46-byte WAV header.
 * WriteWave encodes the whole sound in memory before it opens the output, so its header is final
 * from the start. PcmWavToAlawWav works in blocks of up to 1000 samples instead: it writes a
 * provisional header, counts what it converts and then overwrites the header. Integers are put
 * together and taken apart byte by byte, so the files are little-endian on any host.
 */
#include "WaveOut.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace speech {

namespace {
using File = std::unique_ptr<FILE, int (*)(FILE*)>;
File Open(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode), &std::fclose); }

void Put16(std::vector<unsigned char>& v, uint16_t x) {
    v.push_back(static_cast<unsigned char>(x));
    v.push_back(static_cast<unsigned char>(x >> 8));
}
void Put32(std::vector<unsigned char>& v, uint32_t x) {
    Put16(v, static_cast<uint16_t>(x));
    Put16(v, static_cast<uint16_t>(x >> 16));
}
void PutTag(std::vector<unsigned char>& v, const char* tag) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(tag[i]));
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool WriteAll(FILE* f, const void* data, size_t n) { return std::fwrite(data, 1, n, f) == n; }
}  // namespace

WaveFormat WaveFormatOf(int format) {
    switch (format) {
    case 0: return {1, 16, 2, 16000};
    case 1: return {6, 8, 1, 8000};
    case 2: return {7, 8, 1, 8000};
    default: return {1, 8, 1, 8000};
    }
}

namespace {
std::vector<unsigned char> Header(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytesPerSec,
                                  uint16_t blockAlign, uint16_t bits, uint32_t n) {
    std::vector<unsigned char> h;
    PutTag(h, "RIFF");
    // The RIFF size counts what follows its own field: 4 bytes "WAVE", 26 of format chunk (8 + 18)
    // and 8 of data chunk header make 38, plus the n data bytes.
    Put32(h, n + 38);
    PutTag(h, "WAVE");
    PutTag(h, "fmt ");
    Put32(h, 18);
    Put16(h, tag);
    Put16(h, channels);
    Put32(h, rate);
    Put32(h, bytesPerSec);
    Put16(h, blockAlign);
    Put16(h, bits);
    Put16(h, 0);
    PutTag(h, "data");
    Put32(h, n);
    return h;
}
}  // namespace

std::vector<unsigned char> WaveHeader(const WaveFormat& f, uint32_t n) {
    return Header(f.tag, 1, 8000, f.bytesPerSec, f.blockAlign, f.bits, n);
}

bool WriteWave(const std::string& path, const std::vector<int16_t>& samples, int format) {
    const WaveFormat wf = WaveFormatOf(format);
    std::vector<unsigned char> data;
    data.reserve(samples.size() * 2);
    // The tag selects the logarithmic encoders first, then the width separates the two PCM forms.
    // The 8-bit form keeps the high byte and shifts it to unsigned: 0 becomes 128 and -32768
    // becomes 0.
    for (int16_t s : samples) {
        if (wf.tag == 6) data.push_back(LinearToAlaw(s));
        else if (wf.tag == 7) data.push_back(LinearToUlaw(s));
        else if (wf.bits == 16) Put16(data, static_cast<uint16_t>(s));
        else data.push_back(static_cast<unsigned char>((s >> 8) + 128));   // 8-bit PCM is unsigned
    }
    File f = Open(path, "wb");
    if (!f) return false;
    const std::vector<unsigned char> h = WaveHeader(wf, static_cast<uint32_t>(data.size()));
    return WriteAll(f.get(), h.data(), h.size()) && WriteAll(f.get(), data.data(), data.size());
}

// The logarithmic A-law curve (A = 87.6) in the precision the stored prompts were made with:
// single-precision x, 1 + ln A and y, double-precision arithmetic between them.
uint8_t LinearToAlaw(int16_t s) {
    const float a = 87.6f;
    // Widening to int before abs keeps -32768 representable. Its x lies just above 1, but the
    // truncation below still gives 127, so the code stays within seven bits.
    const float x = static_cast<float>(std::abs(static_cast<int>(s)) / 32767.0);
    const float lnA1 = static_cast<float>(1.0 + std::log(static_cast<double>(a)));
    float y;
    // Below 1/A the curve is a straight line, which also keeps 0 away from the logarithm.
    // Magnitudes up to 374 take this branch.
    if (x <= 1.0 / a) y = static_cast<float>(static_cast<double>(a) * x / lnA1);
    else y = static_cast<float>((1.0 + std::log(static_cast<double>(a) * x)) / lnA1);
    const int c = static_cast<int>(127.0 * y);
    // Bit 7 marks samples from 0 up, and the XOR inverts alternate bits. Sample 0 gives c 0, b 128
    // and the byte 0xD5; sample -1 also has c 0 but gives 0x55.
    const int b = s >= 0 ? c + 128 : c;
    return static_cast<uint8_t>(b ^ 0x55);
}

// G.711 mu-law by segments.
uint8_t LinearToUlaw(int16_t s) {
    constexpr int kBias = 0x84, kClip = 32635;
    int v = s;
    const int sign = v < 0 ? 0x80 : 0;
    if (v < 0) v = -v;
    // Clipping before the bias is added keeps the sum at or below 32767, so bit 14 is the highest
    // the segment search has to test.
    if (v > kClip) v = kClip;
    v += kBias;
    // The bias guarantees that bit 7 or a higher one is set, and the highest set bit gives the
    // segment. For 1000, v is 1132 with bit 10 highest, so exp is 3, mant is 1 and the byte is
    // ~0x31 = 0xCE. Sample 0 ends in segment 0 as 0xFF.
    int exp = 7;
    for (int mask = 0x4000; (v & mask) == 0 && exp > 0; mask >>= 1) --exp;
    const int mant = (v >> (exp + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | exp << 4 | mant));
}

int PcmWavToAlawWav(const std::string& inPath, const std::string& outPath) {
    File in = Open(inPath, "rb");
    if (!in) return -1;
    unsigned char riff[12];
    if (std::fread(riff, 1, 12, in.get()) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return -2;
    // Walk the chunks: the format chunk first, then up to the data chunk.
    unsigned char fmt[16] = {};
    bool haveFmt = false;
    uint32_t dataSize = 0;
    for (;;) {
        unsigned char ch[8];
        if (std::fread(ch, 1, 8, in.get()) != 8) return -2;
        const uint32_t size = Le32(ch + 4);
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            if (size < 16 || std::fread(fmt, 1, 16, in.get()) != 16) return -2;
            haveFmt = true;
            // Only the first 16 format bytes are needed. The rest of the chunk is skipped together
            // with the pad byte that follows an odd size; an 18-byte chunk skips 2.
            if (std::fseek(in.get(), static_cast<long>((size - 16) + (size & 1)), SEEK_CUR) != 0) return -2;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            if (!haveFmt) return -2;
            dataSize = size;
            break;
        } else if (std::fseek(in.get(), static_cast<long>(size) + (size & 1), SEEK_CUR) != 0) {
            return -2;
        }
    }
    // Offset 0 of the format chunk holds the format tag and offset 14 the bits per sample.
    if (Le16(fmt) != 1 || Le16(fmt + 14) != 16) return -3;
    const uint16_t channels = Le16(fmt + 2);
    const uint32_t rate = Le32(fmt + 4);

    // The output is opened only after the input has passed its checks, so a rejected input leaves
    // an existing file at that path untouched.
    File out = Open(outPath, "wb");
    if (!out) return -2;
    // This header only reserves the 46 bytes; the number of data bytes is not known until the
    // samples have been read.
    bool ok = WriteAll(out.get(), Header(6, channels, rate, rate, 1, 8, 0).data(), 46);
    uint32_t left = dataSize / 2, n = 0;
    unsigned char buf[2000];
    uint8_t alaw[1000];
    while (ok && left > 0) {
        const size_t want = left < 1000 ? left : 1000;
        const size_t got = std::fread(buf, 2, want, in.get());
        for (size_t i = 0; i < got; ++i) alaw[i] = LinearToAlaw(static_cast<int16_t>(Le16(buf + 2 * i)));
        ok = WriteAll(out.get(), alaw, got);
        n += static_cast<uint32_t>(got);
        left -= static_cast<uint32_t>(got);
        // A short read means the file ends before its stated data size. What was read is kept, and
        // n holds the true count for the final header.
        if (got < want) break;
    }
    const std::vector<unsigned char> h = Header(6, channels, rate, rate, 1, 8, n);
    ok = ok && std::fseek(out.get(), 0, SEEK_SET) == 0 && WriteAll(out.get(), h.data(), h.size());
    // The close is checked because buffered bytes may be written only then. release() hands the
    // file over so that the deleter does not close it again, and the close runs even when ok is
    // already false.
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) {
        std::remove(outPath.c_str());
        return -2;
    }
    return 0;
}

}  // namespace speech
