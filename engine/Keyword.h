// Keyword records and the program-wide keyword registry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class TagOper;
class TagTelBasic;
class TagVar;

// The part a keyword plays for the line compiler; Command keywords build their command through
// the row's factory.
enum class Stmt : uint8_t {
    Command, ElseIf, If, Else, Open, Close, While, For, Switch, Case, Default, Break, Continue,
    CloseHandler, OnDisconn, OnSysQuit, Function, Return, Include, Const, Count
};

// Builds a keyword's command from its compiled argument values (as many as the keyword takes).
using CommandMaker = TagOper* (*)(TagTelBasic* flow, const std::vector<TagVar*>& args);

struct RecKeyword {
    const char* text;
    char kind;
    int32_t group;      // 0: statements and flow keywords, then one group per subsystem
    int32_t argCount;   // -1: no argument list is split
    Stmt stmt;
    CommandMaker make;  // null: a subsystem not in this build (the placeholder command)
    int32_t length;     // filled at start
    int16_t index;      // filled at start
};

// The stored table, ended by a record with empty text.
extern RecKeyword kKeywordTable[];

class TagKeyword {
public:
    TagKeyword();
    int Count() const { return count_; }
    // Reads the head of a source line (leading blanks skipped, comments removed).
    const RecKeyword* FindStatement(const char* line, int* consumed) const;
    // Exact match among the command keywords of the subsystems (not the statements).
    const RecKeyword* FindSystemFunction(const std::string& text) const;
    const RecKeyword* Find(const std::string& text) const;
    const RecKeyword& At(int index) const { return kKeywordTable[index]; }
    // The record of a statement keyword.
    const RecKeyword& Of(Stmt s) const { return *byStmt_[static_cast<int>(s)]; }

private:
    int count_ = 0;
    const RecKeyword* byStmt_[static_cast<int>(Stmt::Count)] = {};
};

const TagKeyword& Keywords();

// A factory that a subsystem outside the engine (the lines, the services) attaches to its
// keyword's row of the one keyword table.
struct KeywordMaker {
    const char* text;
    CommandMaker make;
};

// Attaches each factory to the command keyword of that text. Call once at start, before any
// script is compiled and before threads start. Returns how many texts name no command keyword
// (0 when every one was found); those are logged to stderr.
int BindKeywordMakers(const KeywordMaker* rows, size_t count);

inline int BindKeywordMakers(std::initializer_list<KeywordMaker> rows) {
    return BindKeywordMakers(rows.begin(), rows.size());
}

// The two shapes of factory: a command built from its argument values alone, and one that also
// keeps the flow it was compiled in.
namespace kw {
template <class T>
TagOper* Make(TagTelBasic*, const std::vector<TagVar*>& a) { return new T(a); }
template <class T>
TagOper* MakeIn(TagTelBasic* flow, const std::vector<TagVar*>& a) { return new T(a, flow); }
}  // namespace kw

// The command of a keyword: the row's factory, or the placeholder for an unbuilt subsystem.
TagOper* MakeKeywordCommand(const RecKeyword& kw, TagTelBasic* flow, const std::vector<TagVar*>& args);
