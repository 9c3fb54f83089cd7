/*
 * Wraps a stdio stream and does the CR LF conversion itself, so the stream is opened in binary
 * mode. Reads and writes share one position, and last_ remembers the previous direction because
 * stdio needs a reposition between the two. Once ended_ is set, reads return at once without
 * touching the stream. Seek clears that state, and so does the next Write, which fails that one
 * time.
 */
#include "TextFile.h"

#include "TextLimit.h"

#include <algorithm>

std::unique_ptr<TextFile> TextFile::Open(const std::string& path, std::string_view mode) {
    const bool r = mode.find('r') != std::string_view::npos;
    const bool w = mode.find('w') != std::string_view::npos;
    const bool a = mode.find('a') != std::string_view::npos;
    const bool plus = mode.find('+') != std::string_view::npos;
    const bool binary = mode.find('b') != std::string_view::npos;
    // A lone "+" sets both in and out and gives "r+", which needs an existing file. "rw" gives
    // "w+", which empties it, and "ra" gives "a+".
    const bool in = r || (plus && !a);
    const bool out = w || (plus && !a);
    const char* m = nullptr;
    if (a) m = w ? nullptr : in ? "a+" : "a";   // "w" beside "a" is no valid open mode
    else if (in && out) m = w ? "w+" : "r+";
    else if (in) m = "r";
    else if (out) m = "w";
    if (!m) return nullptr;
    // "b" keeps the C library from converting line ends, and "e" closes the descriptor on exec, so
    // child programs do not inherit it.
    std::string fm = std::string(m) + "be";
    FILE* f = std::fopen(path.c_str(), fm.c_str());
    if (!f) return nullptr;
    return std::unique_ptr<TextFile>(new TextFile(f, !binary));
}

TextFile::~TextFile() { std::fclose(f_); }

void TextFile::PrepareRead() {
    // A stream that was written must be positioned before it is read.
    if (last_ == Last::Write) std::fseek(f_, 0, SEEK_CUR);
    last_ = Last::Read;
}

int TextFile::Read(int64_t count, std::string& out) {
    out.clear();
    if (ended_) return 0;
    PrepareRead();
    const bool toEnd = count <= 0;
    size_t want = (size_t)std::min<int64_t>(toEnd ? kMaxTextBytes : count, kMaxTextBytes);
    std::string raw;
    while (raw.size() < want) {
        // The buffer grows with what is really read, so a large count on a small file costs little
        // memory. A count of 100000 is read as 65536 and then 34464 bytes.
        size_t chunk = std::min<size_t>(want - raw.size(), 65536);
        size_t old = raw.size();
        raw.resize(old + chunk);
        size_t n = std::fread(raw.data() + old, 1, chunk, f_);
        raw.resize(old + n);
        if (n < chunk) {
            // Only a short read marks the end. Reading exactly the last bytes leaves ended_ false,
            // and the next call returns 0 and sets it.
            ended_ = true;
            break;
        }
    }
    if (!text_) {
        out = std::move(raw);
    } else {
        out.reserve(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c == '\r') {
                if (i + 1 < raw.size()) {
                    // The CR is dropped and the LF is stored on the next round, so "a\r\nb"
                    // returns 3 bytes. A lone CR is kept.
                    if (raw[i + 1] == '\n') continue;
                } else if (!ended_) {
                    // A CR at the end of what was read: its LF may come next.
                    int next = std::fgetc(f_);
                    // Takes the LF that belongs to this CR, so the pair is not split over two
                    // reads; another byte is put back.
                    if (next == '\n') c = '\n';
                    else if (next != EOF) std::ungetc(next, f_);
                }
            }
            out.push_back(c);
        }
    }
    return (int)out.size();
}

int TextFile::ReadLine(std::string& out) {
    out.clear();
    if (ended_) return -1;
    PrepareRead();
    std::string line;
    bool gotNewline = false;
    int c;
    while ((c = std::fgetc(f_)) != EOF) {
        if (c == '\n') {
            gotNewline = true;
            break;
        }
        line.push_back((char)c);
        // Text mode allows one byte more, so 8190 characters and a CR still reach their LF. Binary
        // mode stops at 8191 bytes.
        if ((int)line.size() >= kMaxLine + (text_ ? 1 : 0)) break;
    }
    if (text_ && gotNewline && !line.empty() && line.back() == '\r') line.pop_back();
    if (c == EOF) ended_ = true;
    // A last line without a line end is still returned, and the call after it gives -1. A line
    // that is too long also sets the end state, so later reads stop there.
    if ((int)line.size() >= kMaxLine || (c == EOF && line.empty())) {
        ended_ = true;
        return -1;
    }
    size_t cut = line.find_first_of("\r\n");
    if (cut != std::string::npos) line.resize(cut);
    out = std::move(line);
    return (int)out.size();
}

void TextFile::Seek(int64_t pos) {
    ended_ = false;
    std::clearerr(f_);
    // A negative pos keeps the position but still clears the end state.
    if (pos >= 0) std::fseek(f_, (long)pos, SEEK_SET);
    last_ = Last::None;
}

int TextFile::Write(std::string_view bytes, bool flush) {
    if (ended_) {
        ended_ = false;
        std::clearerr(f_);
        std::fseek(f_, 0, SEEK_CUR);
        last_ = Last::None;
        return -1;
    }
    // A stream that was read must be positioned before it is written.
    if (last_ == Last::Read) std::fseek(f_, 0, SEEK_CUR);
    last_ = Last::Write;
    bool ok = true;
    if (!text_) {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
    } else {
        size_t start = 0;
        for (size_t i = 0; i <= bytes.size() && ok; ++i) {
            // The extra round at i == size writes the tail after the last LF. For "a\nb" the
            // pieces are "a", CR LF and "b"; a tail of zero bytes counts as written.
            if (i == bytes.size() || bytes[i] == '\n') {
                ok = std::fwrite(bytes.data() + start, 1, i - start, f_) == i - start;
                if (ok && i < bytes.size()) ok = std::fwrite("\r\n", 1, 2, f_) == 2;
                start = i + 1;
            }
        }
    }
    if (ok && flush) ok = std::fflush(f_) == 0;
    if (!ok) std::clearerr(f_);
    return ok ? 0 : -1;
}
