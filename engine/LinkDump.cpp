/*
 * Turns the links between a compiled flow's commands into text, first the flow's own commands,
 * then those of its script functions. It reads stored links and runs no command; a missing link
 * prints as -1.
 */
#include "LinkDump.h"

#include "ControlCmds.h"
#include "TelBasic.h"

namespace {

int Idx(const TagOper* op) { return op ? op->Index() : -1; }

void DumpOps(const TagTelBasic& flow, std::string& out) {
    for (const TagOper* op : flow.prog.ops) {
        int target = -1;
        std::string extra;
        if (auto* i = dynamic_cast<const TagIf*>(op)) {
            target = Idx(i->Then());
            extra = " " + std::to_string(Idx(i->Else()));
        } else if (auto* w = dynamic_cast<const TagWhile*>(op)) {
            target = Idx(w->Body());
        } else if (auto* s = dynamic_cast<const TagSwitch*>(op)) {
            target = Idx(s->Default());
            extra = " [";
            for (size_t k = 0; k < s->Cases().size(); ++k)
                extra += (k ? "," : "") + std::to_string(Idx(s->Cases()[k].target));
            extra += "]";
        } else if (op->Kind() == 'b' || op->Kind() == 'o' || op->Kind() == '{' || op->Kind() == '}') {
            // These kinds keep their partner as an index, not a pointer, so Idx is not needed.
            target = op->LinkIndex();
        }
        // RawNext reads the stored link, whereas a loop's Next may consult and change the running
        // flow's loop state. A "{" at 2 with next 3 and companion 7 gives "2 { 3 7".
        out += std::to_string(op->Index()) + " " + op->Kind() + " " + std::to_string(Idx(op->RawNext())) + " " +
               std::to_string(target) + extra + "\n";
    }
}

}  // namespace

std::string DumpLinks(const TagTelBasic& flow) {
    std::string out;
    DumpOps(flow, out);
    for (const auto& f : flow.Functions()) {
        // An empty function entry is skipped, without a heading.
        if (!f) continue;
        out += "function " + f->funcName + ":\n";
        DumpOps(*f, out);
    }
    return out;
}
