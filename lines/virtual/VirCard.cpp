/*
 * Makes the virtual lines, each a TagTelLine owning a TagVirCall under the same name.
 */
#include "VirCard.h"

#include <cstdio>

TagVirCard::TagVirCard(int count, bool english) : english_(english) { telCount = count < 0 ? 1 : count; }

int TagVirCard::GetLineName(int index, std::string& out) {
    char buf[64];
    // "虚拟线路%d#" in GBK
    std::snprintf(buf, sizeof buf, english_ ? "VirtualLine%d#" : "\xD0\xE9\xC4\xE2\xCF\xDF\xC2\xB7%d#", index);
    out = buf;
    return 0;
}

TagTelLine* TagVirCard::MakeLine(int index, int global) {
    // Only indexes 0 to telCount - 1 give a line; the name is made once and then handed to the
    // call as well.
    if (index < 0 || index >= telCount) return nullptr;
    auto* line = new TagTelLine(global, this);
    GetLineName(index, line->name);
    line->pCall = std::make_unique<TagVirCall>(global, this);
    line->pCall->SetName(line->name);
    return line;
}
