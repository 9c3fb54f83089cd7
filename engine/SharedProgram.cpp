#include "SharedProgram.h"

#include "LineResources.h"
#include "MemHbs.h"
#include "TelBasic.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

std::string BoundVariables(const TagTelBasic& f) {
    for (TagVar* v : f.run.vars)
        if (v->type == kVarMap) return "a map made by the compile";
    return {};
}

using Layout = SharedProgram::Layout;
using SlotRef = SharedProgram::SlotRef;

// The layout of f's slot table (main: f's main flow, null for a main flow); false when a slot
// names a variable of no kind a line can build.
bool BuildLayout(const TagTelBasic& f, const TagTelBasic* main, Layout& out) {
    std::unordered_map<const TagVar*, SlotRef> known;
    auto note = [&](const TagVar* v, SlotRef::Kind kind, size_t i) {
        known.emplace(v, SlotRef{kind, static_cast<uint32_t>(i), nullptr});
    };
    for (size_t i = 0; i < f.run.vars.size(); ++i) note(f.run.vars[i], SlotRef::kOwn, i);
    for (size_t i = 0; i < f.run.params.size(); ++i) note(&f.run.params[i], SlotRef::kParam, i);
    if (main)
        for (size_t i = 0; i < main->run.vars.size(); ++i) note(main->run.vars[i], SlotRef::kMain, i);
    auto fixed = [&](const TagVar* v) {
        known.emplace(v, SlotRef{SlotRef::kFixed, 0, const_cast<TagVar*>(v)});
    };
    for (size_t i = 0; i < f.prog.consts.size(); ++i) fixed(f.prog.consts[i]);
    if (main)
        for (size_t i = 0; i < main->prog.consts.size(); ++i) fixed(main->prog.consts[i]);
    fixed(&NullVar());
    const size_t n = f.run.slots.size();
    out.assign(n, SlotRef{});
    for (size_t i = 1; i < n; ++i) {
        const TagVar* v = f.run.slots.Frame().At(VarSlot::At(static_cast<uint32_t>(i)));
        if (!v) continue;
        const auto it = known.find(v);
        if (it == known.end()) return false;
        out[i] = it->second;
    }
    return true;
}

// Copies model's variables after the ones f has already (the system variables) with their
// names, values and read-only flags; a function value names the line's own function.
void CopyVars(TagTelBasic& f, const TagTelBasic& model, const TagTelBasic& modelMain, TagTelBasic& main) {
    for (size_t i = f.run.vars.size(); i < model.run.vars.size(); ++i) {
        const TagVar& src = *model.run.vars[i];
        auto v = std::make_unique<TagVar>();
        v->name = src.name;
        v->Assign(src);
        if (src.type == kVarFunc) {
            v->func = nullptr;
            const auto& from = modelMain.Functions();
            for (size_t j = 0; j < from.size(); ++j)
                if (from[j].get() == src.func) v->func = main.Functions()[j].get();
        }
        v->readOnly = src.readOnly;
        f.AddVar(std::move(v));
    }
}

// f runs model's commands: a view of its command and constant lists and its program's settings.
void TakeCommands(TagTelBasic& f, const TagTelBasic& model) {
    f.prog.ops.ViewOf(model.prog.ops);
    f.prog.consts.ShareFrom(model.prog.consts);
    f.prog.closeIndex = model.prog.closeIndex;
    f.prog.sysQuitIndex = model.prog.sysQuitIndex;
    f.prog.retValRead = model.prog.retValRead;
    f.prog.loopCount = model.prog.loopCount;
    f.prog.ShareFacts(model.prog);
    f.tempCounter = model.tempCounter;
}

// f's run state for those commands: its loops, _retVal and a slot table of f's own variables
// laid out as model's.
void TakeFrame(TagTelBasic& f, const Layout& layout) {
    f.run.retVal = f.prog.RetValIndex() >= 0 ? f.run.vars[f.prog.RetValIndex()] : nullptr;
    f.run.live->loops.resize(f.prog.loopCount);
    TagTelBasic* main = f.owner ? f.owner : &f;
    std::vector<TagVar*> addrs(layout.size(), nullptr);
    for (size_t i = 1; i < layout.size(); ++i) {
        const SlotRef& s = layout[i];
        switch (s.kind) {
        case SlotRef::kOwn: addrs[i] = f.run.vars[s.index]; break;
        case SlotRef::kParam: addrs[i] = &f.run.params[s.index]; break;
        case SlotRef::kMain: addrs[i] = main->run.vars[s.index]; break;
        case SlotRef::kFixed: addrs[i] = s.fixed; break;
        case SlotRef::kNone: break;
        }
    }
    f.run.slots.Load(std::move(addrs));
}

}  // namespace

std::string LineBoundReason(const TagTelBasic& flow) {
    if (flow.initRet != 0 || flow.prog.ErrorCount() > 0) return "the compile failed";
    if (flow.isChild || flow.owner || !flow.mainPart || !flow.mainPart->lineRes) return "no line's main flow";
    const FlowMainPart& part = *flow.mainPart;
    if (!part.lineBound.empty()) return part.lineBound;
    if (part.includes.empty() || part.includes.size() != part.sources.size()) return "a file it includes was not read";
    std::string why = BoundVariables(flow);
    for (const auto& f : flow.Functions()) {
        if (!why.empty()) break;
        if (f->mainPart) return "a function that keeps functions or files of its own";
        why = BoundVariables(*f);
    }
    return why;
}

SourceSet::SourceSet(const TagTelBasic& flow) {
    if (!flow.mainPart) return;
    files_ = flow.mainPart->includes;
    texts_ = flow.mainPart->sources;
}

bool SourceSet::Current() const {
    if (files_.empty() || files_.size() != texts_.size()) return false;
    for (size_t i = 0; i < files_.size(); ++i)
        if (MemHbs().Get(files_[i], false) != texts_[i]) return false;
    return true;
}

std::shared_ptr<const SharedProgram> SharedProgram::Adopt(std::unique_ptr<TagTelBasic>& flow) {
    std::string reason = LineBoundReason(*flow);
    std::shared_ptr<SharedProgram> p(new SharedProgram);
    if (reason.empty() && !BuildLayout(*flow, nullptr, p->main_)) reason = "a variable of no kind a line builds";
    for (const auto& f : flow->Functions()) {
        if (!reason.empty()) break;
        p->functions_.emplace_back();
        if (!BuildLayout(*f, flow.get(), p->functions_.back())) reason = "a variable of no kind a line builds";
    }
    if (!reason.empty()) return nullptr;
    p->sources_ = SourceSet(*flow);
    // The compiled flow never runs: it leaves the line's call and play files alone when it goes.
    flow->pHbCall = nullptr;
    for (const auto& f : flow->Functions()) f->pHbCall = nullptr;
    p->model_ = std::move(flow);
    return p;
}

SharedProgram::~SharedProgram() = default;

// A line's main flow running a shared program: made as a compiled main flow is made (its line's
// parts, its system variables), then its functions, variables and slot tables from the program.
TagTelBasic::TagTelBasic(std::shared_ptr<const SharedProgram> program, int line, TagHbCall* call)
    : mainPart(std::make_unique<FlowMainPart>()) {
    mainPart->arena = std::make_unique<OpArena>();
    OpArenaScope commands(Arena());
    const TagTelBasic& model = program->Model();
    if (!StartFlow(model.fileName, line, call, true)) return;
    // The variables sit in the line's own arena, in the same order in every line: their list is
    // one array of places for all the lines.
    run.vars.PlaceIn(Arena());
    CreateSystemVars();
    mainPart->program = program;
    mainPart->includes = model.mainPart->includes;
    mainPart->pruneFunctions = model.mainPart->pruneFunctions;
    // The functions wait for their first call (or the debugger) to build their variables.
    for (size_t i = 0; i < model.Functions().size(); ++i)
        mainPart->functions.push_back(std::make_unique<TagTelBasic>(*model.Functions()[i], this, static_cast<int>(i)));
    CopyVars(*this, model, model, *this);
    TakeCommands(*this, model);
    TakeFrame(*this, program->MainLayout());
    run.vars.PlaceIn(nullptr);
    TrimTables();
    initRet = 0;
}

TagTelBasic::TagTelBasic(const TagTelBasic& model, TagTelBasic* own, int index) : owner(own) {
    fileName = model.fileName;
    funcName = model.funcName;
    lineNo = own->lineNo;
    pHbCall = own->pHbCall;
    run.curIndex = -1;
    run.live.reset();   // made when the function is built
    TakeCommands(*this, model);
    pendingFunc_.store(index, std::memory_order_release);
}

// Made as the compile made the function: _tempVal and _retVal first, then the program's
// variables and parameters (on the heap: any thread may be the first to need them).
void TagTelBasic::BuildFromProgram() {
    std::lock_guard<std::mutex> g(owner->mainPart->buildLock);
    const int32_t index = pendingFunc_.load(std::memory_order_relaxed);
    if (index < 0) return;
    const SharedProgram& program = *owner->mainPart->program;
    const TagTelBasic& modelMain = program.Model();
    const TagTelBasic& model = *modelMain.Functions()[static_cast<size_t>(index)];
    std::vector<std::string> names;
    names.reserve(model.run.params.size());
    for (const TagVar& p : model.run.params) names.push_back(p.name);
    run.params.Make(names, nullptr);
    AddVar("_tempVal");
    AddVar("_retVal")->SetInt(-1);
    CopyVars(*this, model, modelMain, *owner);
    run.live = std::make_unique<FlowRunning>();
    TakeFrame(*this, program.FunctionLayout(static_cast<size_t>(index)));
    TrimTables();
    pendingFunc_.store(-1, std::memory_order_release);
}

namespace {
// One cache entry per script and kind of line: the program its lines share, or the texts of a
// script whose program may not be shared (its lines compile their own without waiting).
struct CacheEntry {
    std::mutex compile;   // one compile at a time builds the shared program
    std::weak_ptr<const SharedProgram> program;
    std::shared_ptr<const SourceSet> bound;
};

struct ProgramCache {
    std::mutex lock;
    std::map<std::pair<std::string, int>, std::shared_ptr<CacheEntry>> entries;
};

ProgramCache& Cache() {
    static ProgramCache* c = new ProgramCache;   // lines may outlive static destruction
    return *c;
}

std::shared_ptr<CacheEntry> EntryOf(const std::string& script, int lineType) {
    ProgramCache& c = Cache();
    std::lock_guard<std::mutex> g(c.lock);
    auto& e = c.entries[{script, lineType}];
    if (!e) e = std::make_shared<CacheEntry>();
    return e;
}
}  // namespace

std::unique_ptr<TagTelBasic> BuildLineFlow(const std::string& script, int lineNo, TagHbCall* call) {
    auto compile = [&] { return std::make_unique<TagTelBasic>(script, lineNo, call, nullptr); };
    if (!call || call->Status() < 0 || script.empty()) return compile();
    // A factory may build its command for the kind of line ("GetKeys(" on a PC line).
    std::shared_ptr<CacheEntry> entry = EntryOf(script, call->LineType());
    std::shared_ptr<const SharedProgram> p;
    {
        // Lines that find no current program wait for the one compile that builds it; a line
        // then builds its flow (and waits for the processor) without holding the others up.
        std::lock_guard<std::mutex> g(entry->compile);
        const bool bound = entry->bound && entry->bound->Current();
        if (!bound && (p = entry->program.lock(), !p || !p->Sources().Current())) {
            std::unique_ptr<TagTelBasic> flow = compile();
            p = flow->initRet == 0 ? SharedProgram::Adopt(flow) : nullptr;
            if (!p) {
                // The lines compile their own (and write their own reports) side by side.
                entry->bound = std::make_shared<const SourceSet>(*flow);
                entry->program.reset();
                return flow;
            }
            entry->bound.reset();
            entry->program = p;
        }
    }
    if (!p) return compile();
    return std::make_unique<TagTelBasic>(p, lineNo, call);
}

void ForgetSharedPrograms() {
    ProgramCache& c = Cache();
    std::lock_guard<std::mutex> g(c.lock);
    c.entries.clear();
}
