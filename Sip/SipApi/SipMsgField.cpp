/*
 * Splits header values into a main value and parameters and keeps the resulting rows grouped by
 * header name. The two parsers fill a value and a sorted parameter map; the field set finds a
 * header through a name-to-position index and reads or edits its rows, and a parameter change
 * regenerates the row's raw text from the parsed parts. The index holds positions in the vector,
 * so a change that shifts fields there has to rebuild it before the next lookup.
 */
#include "SipMsgField.h"

#include <algorithm>

namespace {

// Characters past the cap are dropped while the caller's scan goes on, so an overlong piece is cut
// but the separators after it are still recognised.
void AddBounded(std::string& s, char c, size_t cap) {
    if (s.size() < cap) s.push_back(c);
}

void TrimBlanks(std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    // An all-blank string has no first non-blank; substr would throw if it were given npos as its
    // start.
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Blanks around a parameter's name and value (";  tag = 7") are not part of them.
// trim: blanks around name and value go (header parameters); an authentication value keeps what its
// quotes hold, blanks included.
void StorePair(std::map<std::string, std::string>& paras, std::string& name, std::string& value, bool trim = true) {
    if (trim) {
        TrimBlanks(name);
        TrimBlanks(value);
    }
    // A later parameter of the same name overwrites an earlier one. Only a pair with both parts
    // empty, as between the semicolons of ";;", is skipped.
    if (!name.empty() || !value.empty()) paras[name] = value;
    name.clear();
    value.clear();
}

// Inside a quoted string, quote and backslash travel as quoted pairs.
std::string QuotedText(const std::string& value) {
    std::string out;
    for (char c : value) {
        // ParseAuthValue drops these backslashes when reading, so they have to be put back when
        // Rebuild writes the value between quotes: a"b becomes a\"b.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

// One pass in three modes: the main value runs to the first semicolon outside quotes and angle
// brackets, then names and values alternate. A second pass adds the parameters of the URI in the
// brackets. For "Bob" <sip:b@h;transport=tcp>;tag=7 the main value is everything before ";tag",
// and the map holds tag=7 and transport=tcp.
void ParseParamValue(const std::string& text, std::string& val,
                     std::map<std::string, std::string>& paras) {
    using siplim::kPiece;
    paras.clear();
    val.clear();
    enum { Main, Name, Value } mode = Main;
    bool inBrackets = false, inQuotes = false;
    // Both offsets index text, not cur, so they stay right even when cur has been cut at kPiece.
    size_t afterLt = std::string::npos, gtPos = std::string::npos;
    std::string cur, name, value;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (mode == Main && inQuotes) {
            // A quoted display name: its separators are text; a quoted pair is kept whole.
            AddBounded(cur, c, kPiece);
            if (c == '\\' && i + 1 < text.size())
                AddBounded(cur, text[++i], kPiece);
            else if (c == '"')
                inQuotes = false;
        } else if (mode == Main) {
            // Inside the brackets a quote is ordinary text and opens no quoted string.
            if (c == '"' && !inBrackets) {
                inQuotes = true;
                AddBounded(cur, c, kPiece);
            } else if (c == '<') {
                inBrackets = true;
                afterLt = i + 1;
                AddBounded(cur, c, kPiece);
            } else if (c == '>') {
                inBrackets = false;
                gtPos = i;
                AddBounded(cur, c, kPiece);
            } else if (!inBrackets && c == ';') {
                val = cur;
                mode = Name;
            } else if (!inBrackets && c == '=') {
                // dropped
            } else {
                AddBounded(cur, c, kPiece);
            }
        } else if (c == ';') {
            StorePair(paras, name, value);
            mode = Name;
        } else if (c == '=' && mode == Name) {
            // Only the first equals sign separates. A later one fails the test for Name and is
            // kept, so ";a=b=c" stores a with the value "b=c".
            mode = Value;
        } else {
            AddBounded(mode == Name ? name : value, c, kPiece);
        }
    }
    // Text without a separator ends in Main mode. Otherwise the last pair has no semicolon after
    // it and is still waiting to be stored.
    if (mode == Main)
        val = cur;
    else
        StorePair(paras, name, value);
    TrimBlanks(val);

    // Parameters of the URI between the angle brackets.
    if (afterLt != std::string::npos && gtPos != std::string::npos && gtPos >= afterLt) {
        // The test above guards this subtraction: in ">a<" the closing bracket comes first and the
        // length would wrap around.
        const std::string inner = text.substr(afterLt, gtPos - afterLt);
        const size_t semi = inner.find(';');
        if (semi != std::string::npos) {
            name.clear();
            value.clear();
            bool inValue = false;
            for (size_t i = semi + 1; i < inner.size(); ++i) {
                const char c = inner[i];
                if (c == ';') {
                    StorePair(paras, name, value);
                    inValue = false;
                } else if (c == '=' && !inValue) {
                    inValue = true;
                } else {
                    AddBounded(inValue ? value : name, c, kPiece);
                }
            }
            StorePair(paras, name, value);
        }
    }
}

// Takes the text up to the first blank as the scheme and splits the rest at commas outside quotes.
// Digest realm="a, b", nc=1 gives the value Digest and the parameters realm = a, b and nc = 1: the
// quotes go, the comma and blank inside them stay.
void ParseAuthValue(const std::string& text, std::string& val,
                    std::map<std::string, std::string>& paras) {
    using siplim::kPiece;
    paras.clear();
    // Blanks before the scheme ("Authorization:  Digest ...") are skipped.
    const size_t start = std::min(text.find_first_not_of(' '), text.size());
    // For empty or all-blank text start has been limited to the text's length, so the substr below
    // gets a valid offset and val comes out empty.
    const size_t blank = text.find(' ', start);
    if (blank == std::string::npos) {
        val = text.substr(start, kPiece);
        return;
    }
    val = text.substr(start, std::min(blank - start, kPiece));
    bool quoted = false, inValue = false;
    std::string name, value;
    for (size_t i = blank + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size()) {
            // A quoted pair: the next character as it is.
            AddBounded(inValue ? value : name, text[++i], kPiece);
        } else if (c == ',' && !quoted) {
            StorePair(paras, name, value, false);
            inValue = false;
        } else if (c == '=' && !quoted && !inValue) {
            // Once in a value, further equals signs are content, so the padding of nonce=ab== is
            // kept.
            inValue = true;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            // skipped
        } else {
            AddBounded(inValue ? value : name, c, kPiece);
        }
    }
    // The last pair has no comma after it.
    StorePair(paras, name, value, false);
}

// Parameters come out in the map's order, not in the order they arrived. Together they take at
// most 1499 bytes: the first one that does not fit ends the loop, and those sorted after it stay
// in paras but are absent from raw.
void TagMsgFieldRow::Rebuild() {
    std::string out = val;
    std::string params;
    const bool auth = IsAuthName(key);
    bool first = true;
    for (const auto& [name, value] : paras) {
        std::string one;
        if (auth) {
            // The first parameter follows the scheme after a blank, the others after a comma, as
            // in Digest nc="1",realm="a".
            one = std::string(first ? " " : ",") + name + "=\"" + QuotedText(value) + "\"";
            if (one.size() > 1023) one.resize(1023);
        } else {
            // A parameter without a value is written as its bare name, so ";lr" does not turn into
            // ";lr=".
            one = value.empty() ? ";" + name : ";" + name + "=" + value;
            if (one.size() > siplim::kPiece) one.resize(siplim::kPiece);
        }
        first = false;
        if (params.size() + one.size() > 1499) break;
        params += one;
    }
    raw = out + params;
}

// Looks at the first row only. A parameter without a value counts as present, which the empty
// result of GetParam cannot show.
bool TagMsgField::HasParam(const std::string& param) const {
    return !rows.empty() && rows.front().paras.count(param) != 0;
}

// The pointer leads into fields_, so it must not be kept across a call that adds or removes a
// field.
TagMsgField* TagMsgFieldSet::Find(const std::string& name) {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &fields_[it->second];
}

const TagMsgField* TagMsgFieldSet::Find(const std::string& name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &fields_[it->second];
}

// Should a key occur twice, emplace keeps the first position.
void TagMsgFieldSet::Reindex() {
    index_.clear();
    for (size_t i = 0; i < fields_.size(); ++i) index_.emplace(fields_[i].key, i);
}

// An empty result stands for a missing header as well as for an empty value; Find tells them
// apart.
std::string TagMsgFieldSet::GetVal(const std::string& name, bool last) const {
    const TagMsgField* f = Find(name);
    if (!f || f->rows.empty()) return {};
    return last ? f->rows.back().val : f->rows.front().val;
}

std::string TagMsgFieldSet::GetRaw(const std::string& name) const {
    const TagMsgField* f = Find(name);
    if (!f || f->rows.empty()) return {};
    return f->rows.front().raw;
}

std::string TagMsgFieldSet::GetParam(const std::string& name, const std::string& param,
                                     bool last) const {
    const TagMsgField* f = Find(name);
    if (!f || f->rows.empty()) return {};
    const TagMsgFieldRow& row = last ? f->rows.back() : f->rows.front();
    auto it = row.paras.find(param);
    return it == row.paras.end() ? std::string() : it->second;
}

// Writes the text to val and raw of the first row without parsing it, so semicolons in it create
// no entries in paras. Returns -1 without the header and -2 when it has no rows.
int TagMsgFieldSet::SetVal(const std::string& name, const std::string& text) {
    TagMsgField* f = Find(name);
    if (!f) return -1;
    if (f->rows.empty()) return -2;
    f->rows.front().val = text;
    f->rows.front().raw = text;
    return 0;
}

int TagMsgFieldSet::SetParam(const std::string& name, const std::string& param,
                             const std::string& text) {
    TagMsgField* f = Find(name);
    if (!f) return -1;
    if (f->rows.empty()) return -2;
    TagMsgFieldRow& row = f->rows.front();
    row.paras[param.substr(0, siplim::kPiece)] = text.substr(0, siplim::kPiece);
    // Without this, raw, which GetLines and GetRouteLines print, would still show the old
    // parameter.
    row.Rebuild();
    return 0;
}

int TagMsgFieldSet::SetParam(const std::string& name, const std::string& param, int value) {
    return SetParam(name, param, std::to_string(value));
}

int TagMsgFieldSet::GetLines(const std::string& name, std::string& out) const {
    out.clear();
    const TagMsgField* f = Find(name);
    if (!f) return 0;
    for (const auto& r : f->rows) out += name + ": " + r.raw + "\r\n";
    return static_cast<int>(f->rows.size());
}

// RFC 3261 has the caller of a dialog reverse the Record-Route order for its route set and the
// called side keep it. With three rows and forward false the index n - 1 - i runs 2, 1, 0.
int TagMsgFieldSet::GetRouteLines(bool forward, std::string& out) const {
    out.clear();
    const TagMsgField* f = Find("Record-Route");
    if (!f) return 0;
    const int n = static_cast<int>(f->rows.size());
    for (int i = 0; i < n; ++i) {
        const auto& r = f->rows[forward ? i : n - 1 - i];
        out += "Route: " + r.raw + "\r\n";
    }
    return n;
}

// A row for an existing header goes to the end atEnd selects; a new header goes in front of all
// others whatever atEnd says. Returns the header's row count afterwards.
int TagMsgFieldSet::AddField(const std::string& name, const std::string& text, bool atEnd) {
    TagMsgFieldRow row;
    row.key = name;
    row.raw = text;
    ParseParamValue(text, row.val, row.paras);
    if (TagMsgField* f = Find(name)) {
        if (atEnd)
            f->rows.push_back(std::move(row));
        else
            f->rows.insert(f->rows.begin(), std::move(row));
        return static_cast<int>(f->rows.size());
    }
    TagMsgField f;
    f.key = name;
    f.rows.push_back(std::move(row));
    fields_.insert(fields_.begin(), std::move(f));
    // The insert at the front moved each earlier field one place on, so their stored positions are
    // stale.
    Reindex();
    return 1;
}

// Takes away the first row only and returns how many are left, so repeating the call until it
// returns 0 clears the header. -1 means there was none.
int TagMsgFieldSet::RemoveField(const std::string& name) {
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        if (it->key != name) continue;
        if (!it->rows.empty()) it->rows.erase(it->rows.begin());
        if (it->rows.empty()) {
            // A header whose last row went is removed as a whole. The erase invalidates the
            // iterator, so the loop must not go on.
            fields_.erase(it);
            Reindex();
            return 0;
        }
        return static_cast<int>(it->rows.size());
    }
    return -1;
}

void TagMsgFieldSet::AddParsedRow(TagMsgFieldRow row) {
    if (TagMsgField* f = Find(row.key)) {
        f->rows.push_back(std::move(row));
        return;
    }
    TagMsgField f;
    // The key has to be copied before the next line moves the row away.
    f.key = row.key;
    f.rows.push_back(std::move(row));
    // The size before push_back is the position the field is about to take. Nothing else shifts,
    // so one new entry replaces a full Reindex; the key is read before f is moved.
    index_.emplace(f.key, fields_.size());
    fields_.push_back(std::move(f));
}
