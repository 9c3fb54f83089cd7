#include "LinkCmds.h"

#include <vector>

int TagLinkTo::Run() { return Call().LinkTo(A(0)->ToInt(), A(1)->ToInt()); }
int TagListenTo::Run() { return Call().ListenTo(A(0)->ToInt(), A(1)->ToInt()); }
int TagUnlinkTo::Run() { return Call().UnlinkTo(A(0)->ToInt(), A(1)->ToInt()); }
int TagUnlinkAll::Run() { return Call().UnlinkAll(); }

// Element i of the three maps gets the i-th member's line, listen flag and value.
int TagGetLinkList::Run() {
    std::vector<int> lines, listen, values;
    const int r = Call().GetLinkList(lines, listen, values);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int k = static_cast<int>(i);
        PutItemInt(A(0), k, lines[i]);
        if (i < listen.size()) PutItemInt(A(1), k, listen[i]);
        if (i < values.size()) PutItemInt(A(2), k, values[i]);
    }
    return r;
}
