/*
 * Sorts SQL text by its first word and takes procedure calls apart with plain character scans.
 * ParseProcCall cuts at commas first and then cuts the first piece at blanks, because the name and
 * the first parameter share that piece; SplitQuoted does both cuts. No function here keeps state
 * between calls.
 */
#include "DbProcCall.h"

#include "DbDataSet.h"

namespace {

std::string TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

DbStmtKind ClassifyStatement(std::string_view sql) {
    std::string head = DbHeadUpper(sql, 7);
    if (head == "SELECT ") return DbStmtKind::Query;
    if (head == "UPDATE " || head == "DELETE " || head == "INSERT " || head == "CREATE ") return DbStmtKind::NoResult;
    if (head.compare(0, 5, "DROP ") == 0 || head.compare(0, 6, "ALTER ") == 0 || head.compare(0, 4, "USE ") == 0 ||
        head.compare(0, 4, "SET ") == 0)
        return DbStmtKind::NoResult;
    return DbStmtKind::Procedure;
}

std::vector<std::string> SplitQuoted(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    bool blank = sep == ' ';
    bool inGap = false;   // blank separator: inside a run of blanks
    for (char c : text) {
        if (c == '\'') quoted = !quoted;
        bool isSep = !quoted && (blank ? (c == ' ' || c == '\t') : c == sep);
        if (isSep) {
            if (blank && inGap) continue;
            out.push_back(cur);
            cur.clear();
            inGap = true;
            continue;
        }
        inGap = false;
        cur += c;
    }
    // The last piece is added even when empty, so the result has at least one element and
    // ParseProcCall can read pieces[0].
    out.push_back(cur);
    return out;
}

DbProcCall ParseProcCall(std::string_view sql) {
    DbProcCall call;
    std::vector<std::string> pieces = SplitQuoted(sql, ',');
    // Trimmed first, since a leading blank would give an empty first word. From "exec p 1, 'a,b'"
    // come the pieces "exec p 1" and " 'a,b'", so the name is p and the parameters are 1 and
    // 'a,b'.
    std::vector<std::string> words = SplitQuoted(TrimBlanks(pieces[0]), ' ');
    size_t w = 0;
    if (!words.empty() && (words[0] == "exec" || words[0] == "EXEC")) w = 1;
    if (w < words.size()) call.name = words[w];
    if (w + 1 < words.size()) call.params.push_back(TrimBlanks(words[w + 1]));
    for (size_t i = 1; i < pieces.size(); ++i) call.params.push_back(TrimBlanks(pieces[i]));
    return call;
}

std::string ProcParamValue(const std::string& param) {
    if (!param.empty() && param[0] == '\'') return param.size() >= 2 ? param.substr(1, param.size() - 2) : std::string();
    return param;
}
