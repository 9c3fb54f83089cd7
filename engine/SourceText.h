// The source line of a compiled command. Each distinct line is stored once in the process,
// however many flows compile it (every line of a card compiles the same script), and freed
// with its last holder (a command's site, CmdSite.h, holds it for the commands).
#pragma once
#include <cstddef>
#include <ostream>
#include <string>

class SourceText {
public:
    SourceText() = default;
    ~SourceText() { Release(); }
    SourceText(const SourceText&) = delete;
    SourceText& operator=(const SourceText&) = delete;
    // Takes the shared copy of text.
    SourceText& operator=(const std::string& text);

    const std::string& str() const { return text_ ? *text_ : Empty(); }
    operator const std::string&() const { return str(); }
    const char* c_str() const { return str().c_str(); }
    size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    size_t find(char c, size_t pos = 0) const { return str().find(c, pos); }
    std::string substr(size_t pos, size_t n = std::string::npos) const { return str().substr(pos, n); }

    // The shared copy of text, held until Drop (for holders that keep the bare pointer).
    static const std::string* Hold(const std::string& text);
    static void Drop(const std::string* text);
    static const std::string& Empty();

private:
    void Release();
    const std::string* text_ = nullptr;
};

inline std::ostream& operator<<(std::ostream& out, const SourceText& t) { return out << t.str(); }
