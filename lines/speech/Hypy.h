// Syllable speech: a GBK text becomes a list of voice units (a pinyin syllable with its tone
// for each Chinese character, single units for digits, letters and some signs, pauses for
// punctuation), whose recordings are copied from the voice library into an A-law voice file.
// One program-wide converter shared by every line.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CGetHypy {
public:
    static constexpr size_t kMaxText = 2048;       // bytes of a text that are spoken
    static constexpr uint32_t kMaxUnit = 10240;    // bytes copied of one unit

    // 0 loaded (or loaded before), -1 the library file cannot be opened or is cut short.
    int LoadVocLib(const std::string& dir);
    bool Loaded() const { return state_.load(std::memory_order_acquire) == 0; }
    // The units of a text; empty while no library is loaded.
    std::vector<std::string> TextToUnits(const std::string& text) const;
    // Units' sounds into path (a WAV file with a 46-byte A-law header when it ends in ".wav" or
    // ".WAV", else headerless): the number of units, -1 nothing to speak or the output cannot
    // be created, -2 the library cannot be read.
    int TextToWave(const std::string& text, const std::string& path);
    const std::string& LibPath() const { return libPath_; }

private:
    struct Word {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    struct Duoyin {
        const char* word;   // two GBK characters
        const char* unit;
        bool first;         // the polyphonic character is the word's first
    };
    void SymbolUnit(unsigned char b, unsigned char before, unsigned char after, std::vector<std::string>& out) const;
    const char* FindDuoyin(const unsigned char* text, size_t n, size_t pos) const;
    std::string TableUnit(unsigned char lead, unsigned char trail) const;

    mutable std::mutex mu_;
    std::atomic<int> state_{-1};
    std::string dir_, libPath_;
    uint32_t dataStart_ = 0;
    std::map<std::string, Word> index_;
    std::string table_;
};

// The converter every line shares.
CGetHypy& ProgramHypy();
