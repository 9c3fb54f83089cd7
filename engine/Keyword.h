// The keyword table of the script language and the program-wide keyword registry that merges the
// command tables of the subsystems into it.
#pragma once
#include "VarSlot.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class TagOper;
class TagTelBasic;
class TagVar;

// The part a keyword plays for the line compiler; Command keywords build their command through
// the factory a subsystem binds to them.
enum class Stmt : uint8_t {
    Command, ElseIf, If, Else, Open, Close, While, For, Switch, Case, Default, Break, Continue,
    CloseHandler, OnDisconn, OnSysQuit, Function, Return, Include, Const, Count
};

namespace kw {
// Kind letters: copied into every command built from the keyword; the run loop and the block
// linker read them back.
constexpr char kElseIf = 'E';
constexpr char kIf = 'i';
constexpr char kElse = 'e';
constexpr char kOpen = '{';
constexpr char kClose = '}';
constexpr char kLoop = 'w';          // while( and for(
constexpr char kSwitch = 's';
constexpr char kCase = 'c';
constexpr char kDefault = 'd';
constexpr char kBreak = 'b';
constexpr char kContinue = 'o';
constexpr char kHangupHandler = 'x';
constexpr char kFunction = 'f';
constexpr char kReturn = 'r';
constexpr char kConst = 'n';
constexpr char kValue = 'v';         // the value of its result target becomes _retVal
constexpr char kSetsRetVal = 'R';    // sets _retVal itself
constexpr char kCommand = 'g';       // its integer result becomes _retVal

// Groups: a category per subsystem; no operation reads them.
constexpr int32_t kStatements = 0;     // statements and flow-level commands
constexpr int32_t kLineSettings = 1;   // line and voice settings
constexpr int32_t kFunctions = 2;      // value, string, time and regular-expression functions
constexpr int32_t kDatabase = 3;
constexpr int32_t kTelephony = 4;      // calls, SIP, messages, conferences, voice files, fax, speech
constexpr int32_t kNetwork = 5;        // TCP, HTTP, UDP and network byte order
constexpr int32_t kPcKeys = 6;         // keys and display on the PC
constexpr int32_t kSystem = 7;         // files, folders, processes, plug-ins, flows, system information
constexpr int32_t kMessages = 8;       // messages between lines and call-distribution queues
constexpr int32_t kShared = 9;         // shared variables and inter-line calls

constexpr int32_t kNoArgumentList = -1;
}  // namespace kw

// Builds a keyword's command from its compiled argument values (as many as the keyword takes).
using CommandMaker = TagOper* (*)(TagTelBasic* flow, const std::vector<VarSlot>& args);

// One keyword of the language, in the order of the language's table.
struct KeywordDef {
    const char* text;
    char kind;
    int32_t group;
    int32_t argCount;   // kw::kNoArgumentList: no argument list is split
    Stmt stmt;
};

// The language's keyword table: every statement and command keyword, in index order.
struct KeywordList {
    const KeywordDef* rows;
    size_t count;
};
KeywordList LanguageKeywords();

// A subsystem's command table: each command keyword it builds, with the factory of its command.
struct CommandBinding {
    const char* text;
    CommandMaker make;
};
struct CommandTable {
    const char* owner;   // the subsystem, for the errors
    const CommandBinding* rows;
    size_t count;
};
template <size_t N>
constexpr CommandTable MakeCommandTable(const char* owner, const CommandBinding (&rows)[N]) {
    return CommandTable{owner, rows, N};
}

// The engine's own commands (statements' helpers, functions, timers, output, flows).
const CommandTable& EngineCommands();

// A record of the registry: the language's keyword with its bound factory.
struct RecKeyword {
    const char* text;
    char kind;
    int32_t group;
    int32_t argCount;
    Stmt stmt;
    CommandMaker make;  // null: no subsystem of this build binds it (the placeholder command)
    int32_t length;
    int16_t index;
};

// The language's keywords merged with the command tables of the subsystems; immutable once
// built. A keyword bound twice, a bound text that is no command keyword of the language and a
// statement keyword the table lacks are problems; command keywords nobody binds are listed apart.
class TagKeyword {
public:
    explicit TagKeyword(std::initializer_list<CommandTable> tables) : TagKeyword(std::vector<CommandTable>(tables)) {}
    explicit TagKeyword(const std::vector<CommandTable>& tables);
    TagKeyword(const TagKeyword&) = delete;
    TagKeyword& operator=(const TagKeyword&) = delete;
    int Count() const { return static_cast<int>(rows_.size()); }
    // Reads the head of a source line (leading blanks skipped, comments removed).
    const RecKeyword* FindStatement(const char* line, int* consumed) const;
    // Exact match among the command keywords of the subsystems (not the statements).
    const RecKeyword* FindSystemFunction(const std::string& text) const;
    const RecKeyword* Find(const std::string& text) const;
    const RecKeyword& At(int index) const { return rows_[index]; }
    // The record of a statement keyword.
    const RecKeyword& Of(Stmt s) const { return *byStmt_[static_cast<int>(s)]; }

    const std::vector<std::string>& Problems() const { return problems_; }
    std::vector<std::string> Unbound() const;

private:
    std::vector<RecKeyword> rows_;
    std::vector<std::string> problems_;
    const RecKeyword* byStmt_[static_cast<int>(Stmt::Count)] = {};
};

// The installed registry; before any install, the engine's commands alone (tools and tests that
// link the engine without the lines or the services).
const TagKeyword& Keywords();

// Installs the registry of the engine's commands, the tables installed before and these; a
// table whose owner is installed already is not added twice. Call at start, before any script
// is compiled. Returns the new registry.
const TagKeyword& InstallCommandTables(std::initializer_list<CommandTable> tables);

// Logs every problem and unbound keyword of the registry to stderr; true when there is none.
bool ReportKeywordProblems(const TagKeyword& registry);

// The two shapes of factory: a command built from its argument values alone, and one that also
// sees the flow it is compiled in while it is built (to declare a timer, a plug-in function or
// that no function may be dropped). No command keeps that flow: it reaches the line it runs for
// through the flow the run loop makes current (RunContext.h).
namespace kw {
template <class T>
TagOper* Make(TagTelBasic*, const std::vector<VarSlot>& a) { return new T(a); }
template <class T>
TagOper* MakeIn(TagTelBasic* flow, const std::vector<VarSlot>& a) { return new T(a, flow); }
}  // namespace kw

// The command of a keyword: the row's factory, or the placeholder for an unbound keyword.
TagOper* MakeKeywordCommand(const RecKeyword& kw, TagTelBasic* flow, const std::vector<VarSlot>& args);
