/*
 * Brings GBK text into the terminal's charset and writes it. PrintTerminal formats, WriteTerminal
 * converts and flushes, and ToTerminal decides whether the bytes pass through or go to
 * ConvertLenient. The charset is determined once per process, so later locale changes do not
 * affect it.
 */
#include "TermText.h"

#include "FormatText.h"
#include "TextConv.h"

#include <clocale>
#include <cstdarg>
#include <langinfo.h>
#include <mutex>
#include <strings.h>

namespace plat {

namespace {

bool SameCharset(std::string_view a, const char* b) {
    // The length test is needed because strncasecmp over a.size() bytes would let "GB" match
    // "GBK".
    return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

bool KeepsGbkBytes(std::string_view charset) {
    for (const char* c : {"GBK", "GB2312", "GB18030", "CP936", "EUC-CN"})
        if (SameCharset(charset, c)) return true;
    return false;
}

bool IsAscii(std::string_view charset) {
    return charset.empty() || SameCharset(charset, "ANSI_X3.4-1968") || SameCharset(charset, "ASCII") ||
           SameCharset(charset, "US-ASCII");
}

}  // namespace

const std::string& TerminalCharset() {
    static std::once_flag once;
    static std::string charset;
    std::call_once(once, [] {
        // Until setlocale runs, a program is in the "C" locale, and nl_langinfo would report ASCII
        // whatever the environment says.
        std::setlocale(LC_CTYPE, "");
        const char* cs = nl_langinfo(CODESET);
        charset = cs && !IsAscii(cs) ? cs : "UTF-8";
    });
    return charset;
}

std::string ToTerminal(std::string_view gbk, std::string_view charset) {
    if (KeepsGbkBytes(charset)) return std::string(gbk);
    bool ascii = true;
    // Pure ASCII text is returned unchanged, without opening a converter.
    for (char c : gbk) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(gbk);
    // An empty charset also counts as ASCII here and so gives UTF-8.
    const std::string to = IsAscii(charset) ? "UTF-8" : std::string(charset);
    return ConvertLenient(gbk, "GBK", to.c_str());
}

std::string ToTerminal(std::string_view gbk) { return ToTerminal(gbk, TerminalCharset()); }

void WriteTerminal(std::FILE* to, std::string_view gbk) {
    const std::string text = ToTerminal(gbk);
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

void PrintTerminal(std::FILE* to, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = FormatV(format, ap);
    va_end(ap);
    WriteTerminal(to, text);
}

}  // namespace plat
