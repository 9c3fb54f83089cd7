// Transport addresses, route sets, Via sets and raw messages: the stack's network-level values.
#pragma once
#include <cstdint>
#include <string>

struct TagNetAddr {
    std::string ip;
    unsigned port = 5060;
    int isTcp = 0;
    std::string source;   // text read by SetFromParts (TCP connection key)

    TagNetAddr() = default;
    TagNetAddr(const std::string& transport, const std::string& ipText, unsigned portNum)
        : ip(ipText), port(portNum), isTcp(transport == "TCP" ? 1 : 0) {}
    explicit TagNetAddr(const std::string& text) { SetFromText(text); }

    // "[transport ]host[:port]"; TCP when the text has a blank and "TCP" occurs in it.
    void SetFromText(const std::string& text);
    // Colon-separated "a:b[:c]" of TCP connection keys.
    void SetFromParts(const std::string& text);
    static TagNetAddr FromParts(const std::string& text) {
        TagNetAddr a;
        a.SetFromParts(text);
        return a;
    }
    static int Differs(const TagNetAddr& a, const TagNetAddr& b);
};

struct TagRouteSet {
    TagNetAddr firstHop;
    std::string lines;   // "Route: ...\r\n" lines
    int count = 0;

    int SetFromLines(const std::string& routeLines);   // 0, -1 no "sip:", -2 URI without end
    int Add(const TagNetAddr& addr);                   // the new count
    void Clear();
};

struct TagViaSet {
    TagNetAddr addr;
    std::string text;

    int Parse(const std::string& viaLines);   // 0 or -1 ... -4
};

class TagRawMsg {
public:
    TagRawMsg() = default;
    TagRawMsg(const std::string& addrText, const char* data, int length) {
        Set(addrText, data, length);
    }
    TagRawMsg(const TagNetAddr& a, const char* data, int length) { Set(a, data, length); }
    TagRawMsg(const TagRawMsg& o);
    TagRawMsg& operator=(const TagRawMsg& o);
    TagRawMsg(TagRawMsg&& o) noexcept;
    TagRawMsg& operator=(TagRawMsg&& o) noexcept;
    ~TagRawMsg() = default;

    int Set(const std::string& addrText, const char* data, int length);
    int Set(const TagNetAddr& a, const char* data, int length);

    const char* Data() const { return len ? bytes.c_str() : nullptr; }
    int Length() const { return len; }
    bool Empty() const { return len == 0; }
    // Heap bytes the message keeps for its text (0 when its buffer was given back).
    size_t HeapBytes() const { return bytes.capacity() > std::string().capacity() ? bytes.capacity() + 1 : 0; }

    TagNetAddr addr;
    uint32_t tick = 0;

private:
    void SetBytes(const char* data, int length);
    void Release();   // empty, without the buffer
    std::string bytes;   // std::string keeps a NUL after the bytes
    int len = 0;
};
