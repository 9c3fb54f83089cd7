/*
 * Reads, trims, mixes and joins 8000 Hz voice files in A-law, mu-law or 16-bit PCM. A reader
 * shared by files and memory images strips the header and yields a format with raw audio bytes,
 * which the other operations start from. Trimming cuts those bytes directly, mixing works on
 * 16-bit samples, and joining converts each voice to the output's format and then corrects the
 * output's header sizes.
 */
#include "VocFile.h"

#include "EngineText.h"
#include "G711.h"
#include "ProgramLog.h"
#include "WavFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/types.h>

namespace {

using File = VocFilePtr;

File OpenFile(const std::string& path, const char* mode) { return OpenVocFile(path, mode); }

// Leaves the position at the end of the file, so whoever reads or writes next has to seek first. A
// failure gives -1.
int64_t FileLength(FILE* f) {
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    return int64_t(ftello(f));
}

wav::Fmt FmtOf(int format) {
    return format == kVocPcm16 ? wav::Pcm16Fmt() : format == kVocUlaw ? wav::UlawFmt() : wav::AlawFmt();
}

// A tag that is neither PCM nor mu-law counts as A-law, the same fallback FmtOf uses.
int FormatOfTag(uint16_t tag) { return tag == wav::kTagPcm ? kVocPcm16 : tag == wav::kTagUlaw ? kVocUlaw : kVocAlaw; }

bool WriteAll(FILE* f, const uint8_t* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

// The reader over any byte source.
bool ReadVoice(const wav::ReadAt& read, uint64_t size, uint64_t capacity, VocData& out) {
    // Data without a RIFF header is accepted: these defaults take it whole, from offset 0, as
    // A-law.
    out.format = kVocAlaw;
    out.bytes.clear();
    const wav::Layout w = wav::Walk(read, size);
    uint64_t from = 0, count = size;
    if (!w.riff) {
        LogMsg(GbkText("不是Wave文件").c_str());
    } else {
        if (!w.haveFmt || w.fmt.rate != 8000) {
            LogMsg(GbkText("采样率不是8000").c_str());
            return false;
        }
        const uint16_t tag = w.fmt.tag;
        if ((tag == wav::kTagAlaw || tag == wav::kTagUlaw) && w.fmt.bits != 8) {
            LogMsg(GbkText("数据位不是8Bit").c_str());
            return false;
        }
        if (tag == wav::kTagPcm && w.fmt.bits != 16) {
            LogMsg(GbkText("PCM数据位不是16Bit").c_str());
            return false;
        }
        out.format = FormatOfTag(tag);
        // A valid header without a data chunk succeeds with no bytes, so callers that need audio
        // must check for empty.
        if (!w.haveData) return true;
        from = w.dataOffset;
        count = w.dataSize;
    }
    // The size in the header is only a claim; capping it at the caller's capacity keeps a wrong
    // value from causing a huge allocation.
    count = std::min(count, capacity);
    out.bytes.resize(size_t(count));
    size_t got = 0;
    while (got < out.bytes.size()) {  // in pieces of at most 16000 bytes
        const size_t n = read(from + got, out.bytes.data() + got, std::min<size_t>(out.bytes.size() - got, 16000));
        if (n == 0) break;
        got += n;
    }
    // A source that ends early is no error; the buffer is cut to what arrived.
    out.bytes.resize(got);
    return true;
}

int16_t Le16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

// Standard G.711 for converting between formats.
std::vector<int16_t> ToLinear(const VocData& d) {
    std::vector<int16_t> s;
    if (d.format == kVocPcm16) {
        // An odd last byte is half a sample and is dropped.
        s.resize(d.bytes.size() / 2);
        for (size_t i = 0; i < s.size(); ++i) s[i] = Le16(&d.bytes[2 * i]);
    } else {
        s.resize(d.bytes.size());
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = d.format == kVocUlaw ? g711::UlawToLinear(d.bytes[i]) : g711::AlawToLinear(d.bytes[i]);
    }
    return s;
}

std::vector<uint8_t> FromLinear(const std::vector<int16_t>& s, int format) {
    std::vector<uint8_t> b;
    if (format == kVocPcm16) {
        b.resize(s.size() * 2);
        for (size_t i = 0; i < s.size(); ++i) {
            // Low byte first, matching Le16 and the WAV layout.
            b[2 * i] = uint8_t(uint16_t(s[i]));
            b[2 * i + 1] = uint8_t(uint16_t(s[i]) >> 8);
        }
    } else {
        b.resize(s.size());
        for (size_t i = 0; i < s.size(); ++i)
            b[i] = format == kVocUlaw ? g711::LinearToUlaw(s[i]) : g711::LinearToAlaw(s[i]);
    }
    return b;
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool ReadVoiceData(FILE* f, uint64_t capacity, VocData& out) {
    out = VocData{};
    if (!f) {
        LogMsg("File not open!");
        return false;
    }
    const int64_t len = FileLength(f);
    if (len < 0) return false;
    return ReadVoice(wav::FileReader(f), uint64_t(len), capacity, out);
}

// Expands one byte on the mu-law curve. For A-law the two inversions together flip the bits of
// 0xD5, so A-law silence 0xD5 gives 0, just as mu-law silence 0xFF does. A-law values are
// therefore close to the standard ones but not equal; ToLinear is the exact conversion. The
// largest magnitude, segment 7 with mantissa 15, is 15360 + 16764 = 32124, which fits 16 bits.
int16_t G711Expand(uint8_t b, bool alaw) {
    if (alaw) b ^= 0x2A;
    const uint8_t u = uint8_t(~b);
    const int seg = (u >> 4) & 7;
    const int mant = u & 0x0F;
    const int mag = (mant << (seg + 3)) + 132 * ((1 << seg) - 1);
    return int16_t((u & 0x80) ? -mag : mag);
}

// Splits audio into voiced units by the mean absolute level of each frame. Unit positions count
// samples, not bytes, and the end is exclusive. An incomplete last frame is not examined.
std::vector<VocUnit> FindVoiceUnits(const uint8_t* data, size_t n, int format) {
    std::vector<VocUnit> units;
    const bool wide = format == kVocPcm16;
    const size_t frames = wide ? (n / kVocFrame) / 2 : n / kVocFrame;
    bool open = false;
    VocUnit u;
    auto close = [&] {
        // A run shorter than kMinUnitFrames is discarded as noise, but the open flag is reset
        // either way so the next run starts fresh.
        if (open && u.frames >= kMinUnitFrames) {
            u.end = u.start + kVocFrame * u.frames;
            units.push_back(u);
        }
        open = false;
    };
    for (size_t f = 0; f < frames; ++f) {
        long sum = 0;
        for (int k = 0; k < kVocFrame; ++k) {
            const size_t i = f * kVocFrame + size_t(k);
            const int s = wide ? Le16(data + 2 * i) : G711Expand(data[i], format == kVocAlaw);
            sum += std::abs(s);
        }
        if (sum / kVocFrame < kVoicedEnergy) {
            close();
        } else {
            if (!open) {
                open = true;
                u = VocUnit{0, int(f) * kVocFrame, 0};
            }
            ++u.frames;
        }
    }
    // Audio that is still voiced in its last frame has no quiet frame to end its unit, so it is
    // closed here.
    close();
    return units;
}

// Cuts the silence before the first unit and after the last one, keeping the pauses between them.
// Returns the number of those pauses, so a recording with a single unit gives 0; negative results
// are failures.
int TrimVoiceFile(const std::string& path) {
    VocData d;
    int64_t len = -1;
    {
        File in = OpenFile(path, "rb");
        if (!in) {
            LogMsgF("Open '%s' Error!", path.c_str());
            return -2;
        }
        len = FileLength(in.get());
        if (len < 160) {
            LogMsgF(GbkText("'%s' 太小!").c_str(), path.c_str());
            return -2;
        }
        if (len < 1000 || !ReadVoiceData(in.get(), uint64_t(len), d)) return -2;
    }
    const std::vector<VocUnit> units = FindVoiceUnits(d.bytes.data(), d.bytes.size(), d.format);
    if (units.empty()) return -2;
    const size_t width = d.format == kVocPcm16 ? 2 : 1;
    // Units count samples while the buffer holds bytes: in 16-bit PCM a start of 1600 means byte
    // 3200.
    const long start = long(units.front().start) * long(width);
    const long length = long(units.back().end - units.front().start) * long(width);
    if (length <= 0 || d.bytes.size() < size_t(start + length)) return -3;

    // The result is written beside the recording and renamed over it only when complete, so a
    // failed write leaves the recording as it was.
    const std::string tmp = path + ".tmp";
    File out = OpenFile(tmp, "wb");
    if (!out) return -4;
    const std::vector<uint8_t> head = wav::Header(FmtOf(d.format), uint32_t(length), true);
    const bool ok = WriteAll(out.get(), head.data(), head.size()) &&
                    WriteAll(out.get(), d.bytes.data() + start, size_t(length)) && std::fflush(out.get()) == 0;
    // release() hands the file over so the pointer does not close it a second time. The result of
    // fclose counts because buffered data may fail to be written only then.
    const bool closed = std::fclose(out.release()) == 0;
    if (!ok || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return -4;
    }
    return int(units.size()) - 1;
}

// Takes the sum of 160 absolute samples and chooses a factor from their mean. A mean of 1000 gives
// 6553 / 1000 = 6, and 300 would give 21 but is capped at 10. Means from 3277 to 9829, and 0, give
// 1 for no change; above that, -2 asks for lowering.
int AutoGainFactor(long peak) {
    const long a = peak / 160;
    if (a > 9829) return -2;
    if (a <= 0 || a > 3276) return 1;
    return int(std::min<long>(6553 / a, 10));
}

// A volume below 0.0001 asks for automatic gain instead of a fixed factor. Each failure returns
// before loaded_ is set, so callers must check Loaded() before using the samples.
VocSamples::VocSamples(const std::string& path, double volume) {
    const bool autoGain = volume < 0.0001;
    if (autoGain) volume = 1;
    File in = OpenFile(path, "rb");
    if (!in) {
        LogMsgF("'%s' open err", path.c_str());
        return;
    }
    const int64_t len = FileLength(in.get());
    LogMsgF("fLen=%lld", static_cast<long long>(len));
    if (len < 160) {
        LogMsgF(GbkText("'%s' 太小!").c_str(), path.c_str());
        return;
    }
    VocData d;
    if (!ReadVoiceData(in.get(), uint64_t(len), d) || d.bytes.empty()) {
        LogMsgF(GbkText("'%s' 文件头不正确!").c_str(), path.c_str());
        return;
    }
    LogMsgF("len=%zu, vType=%d", d.bytes.size(), d.format);
    format_ = d.format;
    try {
        // PCM samples are taken as stored; volume and automatic gain are applied to G.711 input
        // only.
        if (d.format == kVocPcm16) {
            samples_.resize(d.bytes.size() / 2);
            for (size_t i = 0; i < samples_.size(); ++i) samples_[i] = Le16(&d.bytes[2 * i]);
        } else {
            samples_.resize(d.bytes.size());
            const bool alaw = d.format == kVocAlaw;
            for (size_t i = 0; i < samples_.size(); ++i) {
                const int s = G711Expand(d.bytes[i], alaw);
                samples_[i] = autoGain ? int16_t(s) : ClipVoc(long(s * volume));
            }
            if (autoGain) GainPass(path);
        }
    } catch (const std::bad_alloc& e) {
        LogMsg(e.what());
        samples_.clear();
        return;
    }
    loaded_ = true;
}

// Follows the mean level of the first 10 seconds and, after each loud stretch that more than 26
// quiet blocks end, raises a weak stretch or lowers a loud one.
void VocSamples::GainPass(const std::string& path) {
    long threshold = 65535, total = 0, blocks = 0;
    long first = -1, last = 0, peak = 0, quiet = 0;
    int changed = 0;
    // i is the last sample of a block of 160, or 20 ms. A shorter remainder at the end is neither
    // measured nor counted.
    for (size_t i = 159; i < samples_.size(); i += 160) {
        long s = 0;
        for (size_t k = i - 159; k <= i; ++k) s += std::abs(int(samples_[k]));
        if (i < 80000 && s <= 65535) {
            total += s;
            ++blocks;
            // The threshold is three times the mean block sum so far, within limits: a mean of 300
            // gives 900, a mean of 50 gives 200 rather than 150. Sums over 65535 stay out of the
            // mean and always count as loud.
            threshold = std::clamp(3 * (total / blocks), 200L, 65535L);
        }
        if (s > threshold) {
            quiet = 0;
            if (first < 0) first = long(i) - 159;
            last = long(i);
            peak = std::max(peak, s);
            continue;
        }
        // The quiet blocks belong to the stretch as well, so the gain also covers the pause that
        // ends it.
        last = long(i);
        ++quiet;
        if (peak > 0 && quiet > 26) {
            const int g = AutoGainFactor(peak);
            if (g != 1) {
                for (long k = std::max(first, 0L); k <= last; ++k) {
                    const long v = samples_[size_t(k)];
                    // The factor 1 was excluded above, so a value below 2 can only be -2 and
                    // scales to two thirds, 30000 becoming 20000. Raised samples are clipped to
                    // the sample range.
                    samples_[size_t(k)] = ClipVoc(g < 2 ? v * 2 / 3 : g * v);
                }
                ++changed;
            }
            // The next stretch gets its own peak and range, while the threshold carries on.
            first = -1, last = 0, peak = 0, quiet = 0;
        }
    }
    if (changed) LogMsgF("AutoGainCount=%d: %s", changed, path.c_str());
}

// Writes the samples as PCM if they came from PCM and as A-law otherwise, so mu-law input also
// leaves as A-law.
int VocSamples::Write(const std::string& path) const {
    const int format = format_ == kVocPcm16 ? kVocPcm16 : kVocAlaw;
    const std::vector<uint8_t> body = FromLinear(samples_, format);
    const std::vector<uint8_t> head = wav::Header(FmtOf(format), uint32_t(body.size()), false);
    File out = OpenFile(path, "wb");
    bool ok = out && WriteAll(out.get(), head.data(), head.size()) && WriteAll(out.get(), body.data(), body.size());
    // fclose stands first in the condition so that the file is closed even after a failed write.
    if (out) ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) {
        LogMsgF(GbkText("'%s' 无法创建!").c_str(), path.c_str());
        return -1;
    }
    return 0;
}

// Adds the shorter voice into the longer one, which sets the length and format of the output; with
// equal lengths the second is the base. offsetMs delays the second voice when it is the shorter
// one and is not used otherwise. Both inputs are loaded completely before the output is opened, so
// it may be one of them.
int MixVoiceFiles(const std::string& first, double v1, int offsetMs, const std::string& second, double v2,
                  const std::string& out) {
    LogMsgF("Mix:%s - %s", first.c_str(), second.c_str());
    VocSamples a(first, v1);
    LogMsg("Mix 1.");
    VocSamples b(second, v2);
    LogMsg("Mix 2.");
    if (!a.Loaded() || !b.Loaded()) {
        LogMsg(GbkText("Mix: 至少有一个文件不正确.").c_str());
        return -1;
    }
    std::vector<int16_t>& sa = a.Samples();
    std::vector<int16_t>& sb = b.Samples();
    // The last 0.75 s of a mixed-in voice longer than 10 s is left out.
    auto mixedLength = [](size_t n) { return n > 80000 ? n - 6000 : n; };
    int r;
    if (sb.size() < sa.size()) {
        // 8000 Hz is 8 samples per millisecond, so 500 ms skips 4000 samples; a negative offset
        // counts as 0.
        const size_t offset = size_t(std::max(offsetMs, 0)) * 8;
        const size_t n = mixedLength(sb.size());
        // Stopping at the end of the base keeps a late offset from writing past it.
        for (size_t i = 0; i < n && offset + i < sa.size(); ++i)
            sa[offset + i] = ClipVoc(long(sa[offset + i]) + sb[i]);
        r = a.Write(out);
    } else {
        const size_t n = mixedLength(sa.size());
        for (size_t j = 0; j < n; ++j) sb[j] = ClipVoc(long(sb[j]) + sa[j]);
        r = b.Write(out);
    }
    LogMsg("Mix 3.");
    return r;
}

namespace {

// Appends audio of a known format to the output, converting it to the output's format.
int AppendAudio(FILE* out, const VocData& voice) {
    const int64_t len = FileLength(out);
    if (len < 0) return -1;
    // The first voice put into an empty output decides its format, and later voices are converted
    // to it. The header starts with size 0 and is corrected below.
    if (len == 0) {
        const std::vector<uint8_t> head = wav::Header(FmtOf(voice.format), 0, true);
        if (!WriteAll(out, head.data(), head.size())) return -1;
    }
    // The header is read back on every call, so the output must be open for both reading and
    // writing.
    const wav::Layout w = wav::Walk(out);
    const int target = w.riff && w.haveFmt ? FormatOfTag(w.fmt.tag) : kVocAlaw;
    const std::vector<uint8_t> converted =
        voice.format == target ? std::vector<uint8_t>{} : FromLinear(ToLinear(voice), target);
    const std::vector<uint8_t>& bytes = voice.format == target ? voice.bytes : converted;
    // Walking the header moved the position, and a stream open for update needs a seek between
    // reading and writing.
    if (fseeko(out, 0, SEEK_END) != 0) return -1;
    for (size_t at = 0; at < bytes.size(); at += 2000) {  // pieces of at most 2000 bytes
        if (!WriteAll(out, bytes.data() + at, std::min<size_t>(2000, bytes.size() - at))) return -1;
    }
    if (!w.riff || !w.haveData) return 0;  // an output without a header has none to update
    const int64_t end = FileLength(out);
    uint8_t v[4];
    // The RIFF size leaves out the first 8 bytes: a file of 1044 bytes stores 1036.
    Put32(v, uint32_t(end - 8));
    if (fseeko(out, 4, SEEK_SET) != 0 || !WriteAll(out, v, 4)) return -1;
    // The data chunk is taken to reach the end of the file: with audio from offset 44, 1044 bytes
    // store 1000. The size field is the 4 bytes just before the audio.
    Put32(v, uint32_t(uint64_t(end) - w.dataOffset));
    if (fseeko(out, off_t(w.dataOffset - 4), SEEK_SET) != 0 || !WriteAll(out, v, 4)) return -1;
    std::fflush(out);
    return 0;
}

}  // namespace

// Returns -1 without touching the output if the voice cannot be opened or read. The output stays
// open and belongs to the caller.
int AppendVoiceFile(FILE* out, const std::string& voicePath) {
    File in = OpenFile(voicePath, "rb");
    if (!in) {
        LogMsgAlwaysF("Open file error: %s", voicePath.c_str());
        return -1;
    }
    VocData voice;
    const int64_t len = FileLength(in.get());
    if (len < 0 || !ReadVoiceData(in.get(), uint64_t(len), voice)) {
        LogMsgAlwaysF("Open file error: %s", voicePath.c_str());
        return -1;
    }
    return AppendAudio(out, voice);
}

// Does the same for a voice held in memory; the name serves only the log message.
int AppendVoiceImage(FILE* out, const uint8_t* image, size_t size, const std::string& name) {
    VocData voice;
    if (!ReadVoice(wav::MemoryReader(image, size), size, size, voice)) {
        LogMsgAlwaysF("Open file error: %s", name.c_str());
        return -1;
    }
    return AppendAudio(out, voice);
}
