/*
 * Converts text between charsets with iconv, opening a converter for each call. Run does the work
 * and reports where it stopped. ConvertText gives up at that point, leaving the converted part in
 * out, while Lenient deals with one bad byte and carries on behind it.
 */
#include "TextConv.h"

#include <cerrno>
#include <iconv.h>

namespace plat {

namespace {
class Iconv {
public:
    Iconv(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    // iconv_open signals failure with -1, not with a null pointer.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts as much as possible. stopAt receives the offset of the first bad byte (or
// in.size() when everything converted).
bool Run(iconv_t cd, std::string_view in, std::string& out, size_t& stopAt) {
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[4096];
    bool good = true;
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, dst - buf);
        if (r == static_cast<size_t>(-1)) {
            // E2BIG only means buf is full; iconv has already advanced src and left, so the next
            // round goes on from there.
            if (errno == E2BIG) continue;
            good = false;
            break;
        }
    }
    if (good) {
        char* dst = buf;
        size_t room = sizeof buf;
        iconv(cd, nullptr, nullptr, &dst, &room);  // flush shift state (UTF-7)
        out.append(buf, dst - buf);
    }
    // left still includes the bad byte: 10 bytes with 4 left give offset 6.
    stopAt = in.size() - left;
    return good;
}
}  // namespace

bool ConvertText(std::string_view in, const char* from, const char* to, std::string& out) {
    out.clear();
    Iconv cv(from, to);
    if (!cv.ok()) return false;
    size_t stop = 0;
    return Run(cv.get(), in, out, stop);
}

static std::string Lenient(std::string_view in, const char* from, const char* to, bool copyBad) {
    std::string out;
    Iconv cv(from, to);
    // A charset pair iconv does not know returns the input unchanged.
    if (!cv.ok()) return std::string(in);
    while (!in.empty()) {
        size_t stop = 0;
        if (Run(cv.get(), in, out, stop)) break;
        // A failed Run leaves at least one byte, so in[stop] exists. From GBK, "A", 0xFF, "B"
        // stops at 1 and gives "A?B", or keeps the 0xFF with copyBad.
        out.push_back(copyBad ? in[stop] : '?');
        in.remove_prefix(stop + 1);
        // Puts the converter back in its initial state before it resumes after the skipped byte.
        iconv(cv.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Bad bytes are copied because ResolvePath builds paths from this text, and a '?' would name a
// different file.
std::string GbkToUtf8(std::string_view gbk) { return Lenient(gbk, "GBK", "UTF-8", true); }
std::string Utf8ToGbk(std::string_view utf8) { return Lenient(utf8, "UTF-8", "GBK", false); }
std::string ConvertLenient(std::string_view in, const char* from, const char* to) {
    return Lenient(in, from, to, false);
}

}  // namespace plat
