/*
 * Reads the chunk structure of RIFF audio into a Layout and builds headers for writing it. One
 * chunk loop does the parsing and gets its bytes through a ReadAt callback, so memory and FILE*
 * input differ only in the adapters that make that callback. A short read or an impossible chunk
 * size just ends the walk, and the flags set until then tell the caller how far it got. Numbers
 * are built and split byte by byte, which keeps the result independent of the host's byte order.
 */
#include "WavFile.h"

#include <cstring>
#include <sys/types.h>

namespace wav {
namespace {

uint32_t Le32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool LooksLikeId(const uint8_t* p) {
    for (int i = 0; i < 4; ++i) {
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    }
    return true;
}

// blockAlign is the bytes of one mono sample and byteRate follows from it: 8 bits give 1 and 8000,
// 16 bits give 2 and 16000.
Fmt Mono8k(uint16_t tag, uint16_t bits) {
    Fmt f;
    f.tag = tag;
    f.channels = 1;
    f.rate = 8000;
    f.blockAlign = uint16_t(bits / 8);
    f.byteRate = 8000u * f.blockAlign;
    f.bits = bits;
    return f;
}

}  // namespace

Fmt AlawFmt() { return Mono8k(kTagAlaw, 8); }
Fmt UlawFmt() { return Mono8k(kTagUlaw, 8); }
Fmt Pcm16Fmt() { return Mono8k(kTagPcm, 16); }

Layout Walk(const ReadAt& read, uint64_t size) {
    Layout out;
    uint8_t head[12];
    if (size < 12 || read(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0) return out;
    out.riff = true;
    uint64_t pos = 12;
    while (pos + 8 <= size) {
        uint8_t hdr[8];
        if (read(pos, hdr, 8) != 8) break;
        const uint32_t chunkSize = Le32(hdr + 4);
        pos += 8;
        // Cannot wrap: the loop condition left room for the 8 header bytes, so pos is at most size
        // here.
        const uint64_t left = size - pos;
        if (std::memcmp(hdr, "fmt ", 4) == 0) {
            uint8_t f[16];
            if (chunkSize < 16 || left < 16 || read(pos, f, 16) != 16) break;  // too short to read
            out.fmt.tag = Le16(f);
            out.fmt.channels = Le16(f + 2);
            out.fmt.rate = Le32(f + 4);
            out.fmt.byteRate = Le32(f + 8);
            out.fmt.blockAlign = Le16(f + 12);
            out.fmt.bits = Le16(f + 14);
            out.haveFmt = true;
        } else if (std::memcmp(hdr, "data", 4) == 0) {
            out.haveData = true;
            out.dataBeforeFmt = !out.haveFmt;
            out.dataOffset = pos;
            // With pos 44 in a 1044-byte file, a stored size of 0 or 0xFFFFFFFF gives 1000.
            out.dataSize = (chunkSize > 0 && chunkSize <= left) ? chunkSize : left;
            return out;
        }
        // RIFF pads odd sizes to a word; some writers leave the pad out, which shows when only
        // the unpadded place holds a chunk id.
        uint64_t skip = uint64_t(chunkSize) + (chunkSize & 1);
        if (chunkSize & 1) {
            const auto idAt = [&](uint64_t off) {
                uint8_t id[4];
                return off + 4 <= left && read(pos + off, id, 4) == 4 && LooksLikeId(id);
            };
            // The 1ull keeps the sum in 64 bits; 0xFFFFFFFF is odd and would wrap to offset 0.
            if (idAt(chunkSize) && !idAt(chunkSize + 1ull)) skip = chunkSize;
        }
        if (skip > left) break;
        pos += skip;
    }
    return out;
}

ReadAt MemoryReader(const uint8_t* data, size_t size) {
    return [data, size](uint64_t off, uint8_t* buf, size_t n) -> size_t {
        if (off >= size) return 0;
        const size_t take = size_t(size - off) < n ? size_t(size - off) : n;
        std::memcpy(buf, data + off, take);
        return take;
    };
}

ReadAt FileReader(FILE* f) {
    return [f](uint64_t off, uint8_t* buf, size_t n) -> size_t {
        // Seeks before every read, so calls may come in any order.
        if (fseeko(f, off_t(off), SEEK_SET) != 0) return 0;
        return std::fread(buf, 1, n, f);
    };
}

Layout Walk(const uint8_t* data, size_t size) { return Walk(MemoryReader(data, size), size); }

Layout Walk(FILE* f) {
    if (!f || fseeko(f, 0, SEEK_END) != 0) return {};
    const off_t end = ftello(f);
    if (end < 0) return {};
    return Walk(FileReader(f), uint64_t(end));
}

std::vector<uint8_t> Header(const Fmt& fmt, uint32_t dataSize, bool extraSize) {
    std::vector<uint8_t> h(extraSize ? kHeader46 : kHeader44, 0);
    const uint32_t fmtLen = extraSize ? 18 : 16;
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 160 data bytes behind a 44-byte header give 196.
    Put32(&h[4], uint32_t(h.size() - 8) + dataSize);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    Put32(&h[16], fmtLen);
    Put16(&h[20], fmt.tag);
    Put16(&h[22], fmt.channels);
    Put32(&h[24], fmt.rate);
    Put32(&h[28], fmt.byteRate);
    Put16(&h[32], fmt.blockAlign);
    Put16(&h[34], fmt.bits);
    // 36 or 38, which puts the data length at 40 or 42, as DataSizeAt() says.
    const size_t d = 20 + fmtLen;  // extra-size field (0) stays zero
    std::memcpy(&h[d], "data", 4);
    Put32(&h[d + 4], dataSize);
    return h;
}

}  // namespace wav
