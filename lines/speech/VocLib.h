// Layout of the voice library HbVocLib.dat (integers little-endian):
//   0  N   number of index entries
//   4  D   file offset of the audio area
//   8  T   offset of the character table, relative to D
//   12 N index entries of 16 bytes: 8 bytes of scrambled unit name, offset (relative to D),
//      length; a unit is length bytes of 8 kHz A-law at D + offset
//   D + T to the end: one 10-byte record per GB2312 character from B0A1, 94 per lead byte; the
//      first 7 bytes hold the unit name (syllable in capitals and tone digit), blank-padded.
// Shared by the reader and the tool that builds the library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace voclib {

constexpr const char* kFileName = "HbVocLib.dat";
// A stored name byte is the name byte minus this value (mod 256).
constexpr uint8_t kNameScramble = 0x3B;
constexpr size_t kHeaderSize = 12;
constexpr size_t kEntrySize = 16;
constexpr size_t kNameSize = 8;
constexpr size_t kRecordSize = 10;
constexpr size_t kRecordName = 7;
constexpr int kLeadFirst = 0xB0, kLeadLast = 0xF7, kTrailFirst = 0xA1, kTrailLast = 0xFE;
constexpr size_t kPerLead = 94;
constexpr size_t kTableSize = (kLeadLast - kLeadFirst + 1) * kPerLead * kRecordSize;

inline size_t RecordOffset(uint8_t lead, uint8_t trail) {
    return ((static_cast<size_t>(lead) - kLeadFirst) * kPerLead + (static_cast<size_t>(trail) - kTrailFirst)) *
           kRecordSize;
}
inline void ScrambleName(const std::string& name, unsigned char out[kNameSize]) {
    for (size_t i = 0; i < kNameSize; ++i)
        out[i] = static_cast<unsigned char>((i < name.size() ? static_cast<unsigned char>(name[i]) : 0) - kNameScramble);
}
inline std::string UnscrambleName(const unsigned char in[kNameSize]) {
    std::string name;
    for (size_t i = 0; i < kNameSize; ++i) {
        const char c = static_cast<char>(static_cast<unsigned char>(in[i] + kNameScramble));
        if (c == 0) break;
        name += c;
    }
    return name;
}

}  // namespace voclib
