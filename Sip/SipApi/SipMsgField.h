// Header fields of a SIP message: one row per header value, rows grouped by header name in the
// order each name first appeared. Names are compared exactly (with case); the parser stores the
// names it knows in their canonical spelling, whatever case or compact form arrived.
#pragma once
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// Limits of the model; longer input is cut to them.
namespace siplim {
constexpr size_t kStartLine = 299;
constexpr size_t kHeaderName = 1023;
constexpr size_t kHeaderValue = 2047;
constexpr size_t kListValue = 349;    // one comma-separated Route/Via value
constexpr size_t kListCount = 30;     // values kept from one Route/Via line
constexpr size_t kPiece = 511;        // main value, parameter name, parameter value
}  // namespace siplim

struct TagMsgFieldRow {
    std::string key;
    std::string raw;
    std::string val;
    std::map<std::string, std::string> paras;

    // raw = val followed by the parameters in name order.
    void Rebuild();
};

// Main value and ";name=value" parameters (also those inside "<...>").
void ParseParamValue(const std::string& text, std::string& val,
                     std::map<std::string, std::string>& paras);
// "Scheme name=value, name="value"" of the authentication headers.
void ParseAuthValue(const std::string& text, std::string& val,
                    std::map<std::string, std::string>& paras);

struct TagMsgField {
    std::string key;
    std::vector<TagMsgFieldRow> rows;

    bool HasParam(const std::string& param) const;
};

class TagMsgFieldSet {
public:
    TagMsgField* Find(const std::string& name);
    const TagMsgField* Find(const std::string& name) const;

    std::string GetVal(const std::string& name, bool last = false) const;
    std::string GetRaw(const std::string& name) const;
    std::string GetParam(const std::string& name, const std::string& param,
                         bool last = false) const;
    int SetVal(const std::string& name, const std::string& text);
    int SetParam(const std::string& name, const std::string& param, const std::string& text);
    int SetParam(const std::string& name, const std::string& param, int value);
    // Every row as "name: raw\r\n"; the row count.
    int GetLines(const std::string& name, std::string& out) const;
    // Every Record-Route row as "Route: raw\r\n", forward or reversed; the row count.
    int GetRouteLines(bool forward, std::string& out) const;
    int AddField(const std::string& name, const std::string& text, bool atEnd);
    int RemoveField(const std::string& name);
    // Parser only: append a row to its header, or a new header at the end.
    void AddParsedRow(TagMsgFieldRow row);

    const std::vector<TagMsgField>& Fields() const { return fields_; }

private:
    void Reindex();

    std::vector<TagMsgField> fields_;
    // Position of each name in fields_: a message with thousands of distinct names parses in
    // linear time.
    std::unordered_map<std::string, size_t> index_;
};

// True when the name is parsed with ParseAuthValue.
inline bool IsAuthName(const std::string& name) { return name.find("Auth") != std::string::npos; }
