// How the ODBC driver reads a statement: its class by the first word, and a procedure call's
// name and parameter texts.
#pragma once
#include <string>
#include <string_view>
#include <vector>

enum class DbStmtKind { Query, NoResult, Procedure };

// "SELECT " is a query; "UPDATE ", "DELETE ", "INSERT ", "CREATE ", "DROP ", "ALTER ", "USE ",
// "SET " run without a result; anything else is a procedure call (letter case ignored).
DbStmtKind ClassifyStatement(std::string_view sql);

// Splits at sep; a single quote switches a quoted stretch (kept in the piece) inside which
// nothing separates. With the blank separator a run of blanks and tabs is one separator.
std::vector<std::string> SplitQuoted(std::string_view text, char sep);

struct DbProcCall {
    std::string name;
    std::vector<std::string> params;   // as written, trimmed; a quoted text keeps its quotes
};
// "exec name p1, p2, ..." or "name p1, p2, ...".
DbProcCall ParseProcCall(std::string_view sql);
// A parameter's value: a text that begins with a single quote loses its first and last character.
std::string ProcParamValue(const std::string& param);
