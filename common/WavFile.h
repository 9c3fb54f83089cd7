// The one WAV layout reader and header writer of the code base. The reader walks a file's chunks
// to "data" and reports what it found; each caller applies its own rules for the formats it takes
// (the media engine's players, the program's voice-file processing, the sound card).
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace wav {

// The first 16 bytes of a "fmt " chunk.
struct Fmt {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagAlaw = 6;
constexpr uint16_t kTagUlaw = 7;

// 8000 Hz mono formats.
Fmt AlawFmt();
Fmt UlawFmt();
Fmt Pcm16Fmt();

struct Layout {
    bool riff = false;      // the file starts with "RIFF"
    bool haveFmt = false;   // a "fmt " chunk of at least 16 bytes came before "data"
    Fmt fmt;
    bool haveData = false;  // a "data" chunk was found (after a format or not)
    bool dataBeforeFmt = false;
    uint64_t dataOffset = 0;  // first audio byte
    uint64_t dataSize = 0;    // audio bytes present in the file
};

// Reads up to n bytes at an offset; returns the count read.
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* buf, size_t n)>;

// Walks the chunks from the one after "RIFF....WAVE" until "data"; any other chunk ("fact",
// "LIST", ...) is passed over. The audio is the data chunk when its size fits in the file, else
// everything from the data header to the end (files written while recording often carry 0 or
// 0xFFFFFFFF). An odd chunk written without its pad byte is recognised by where the next id is.
Layout Walk(const ReadAt& read, uint64_t fileSize);
// Byte sources for Walk: an image in memory (kept alive by the caller), an open file.
ReadAt MemoryReader(const uint8_t* data, size_t size);
ReadAt FileReader(FILE* f);
Layout Walk(const uint8_t* data, size_t size);
// From an open file (its position is left anywhere).
Layout Walk(FILE* f);

// Header bytes: 44 (fmt chunk of 16) or 46 (fmt chunk of 18 with an extra-size field of 0).
constexpr size_t kHeader44 = 44;
constexpr size_t kHeader46 = 46;
std::vector<uint8_t> Header(const Fmt& fmt, uint32_t dataSize, bool extraSize);
// Where the data length and the RIFF size sit in a header written by Header().
constexpr size_t DataSizeAt(bool extraSize) { return extraSize ? 42 : 40; }

}  // namespace wav
