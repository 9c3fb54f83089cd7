// One compiled program shared by the lines that run the same script: the commands, constants,
// block links and source lines one compile made (held by the flow that compiled them, which
// never runs), and the layout of each flow's slot table, from which a line builds its own
// variables, parameters, function flows and slot tables. Commands hold slots, never addresses,
// so the same command list runs for every line against the frame of the line that runs it.
//
// A program is shared only when nothing in it ties it to the line that compiled it
// (LineBoundReason); a line whose script compiles to such a program compiles its own as before.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TagHbCall;
class TagTelBasic;
class TagVar;

// The texts a compile read (the script, then each included file): still current while the
// source cache hands out the same texts for the same paths (a reload clears the cache, a child
// flow's read of a changed file replaces its text).
class SourceSet {
public:
    SourceSet() = default;
    // Of a flow whose compile read its files without error.
    explicit SourceSet(const TagTelBasic& flow);
    bool Current() const;
    bool Empty() const { return files_.empty(); }

private:
    std::vector<std::string> files_;
    std::vector<std::shared_ptr<const std::string>> texts_;
};

class SharedProgram {
public:
    // What one slot of a flow's table names.
    struct SlotRef {
        enum Kind : uint8_t { kNone, kOwn, kParam, kMain, kFixed };
        Kind kind = kNone;
        uint32_t index = 0;        // of kOwn, kParam, kMain: the variable's place in its list
        TagVar* fixed = nullptr;   // of kFixed: a literal constant of the pool (the program holds it)
    };
    using Layout = std::vector<SlotRef>;

    // Takes a line's main flow that compiled without error and makes it the shared program;
    // null (flow left as it is) when something ties it to its line (LineBoundReason says what).
    static std::shared_ptr<const SharedProgram> Adopt(std::unique_ptr<TagTelBasic>& flow);
    ~SharedProgram();
    SharedProgram(const SharedProgram&) = delete;
    SharedProgram& operator=(const SharedProgram&) = delete;

    // The compiled flow (never run): its commands, constants and the initial values of its
    // variables and of its functions'.
    const TagTelBasic& Model() const { return *model_; }
    const Layout& MainLayout() const { return main_; }
    const Layout& FunctionLayout(size_t i) const { return functions_[i]; }
    const SourceSet& Sources() const { return sources_; }

private:
    SharedProgram() = default;
    std::unique_ptr<TagTelBasic> model_;
    SourceSet sources_;
    Layout main_;
    std::vector<Layout> functions_;
};

// Why a compiled line flow may not be shared by other lines; empty when it may.
std::string LineBoundReason(const TagTelBasic& flow);
// The main flow of line lineNo running script: an instance of the program the lines running
// the same script (on the same kind of line) share, compiled first when there is none or its
// texts changed; a flow of its own (compiled as before) when the program may not be shared.
std::unique_ptr<TagTelBasic> BuildLineFlow(const std::string& script, int lineNo, TagHbCall* call);
// Drops what the cache keeps (tests).
void ForgetSharedPrograms();
