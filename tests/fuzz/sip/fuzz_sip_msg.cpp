// Parser, printer and the readers built on parsed messages.
#include <cstddef>
#include <cstdint>
#include <string>

#include "NetAddr.h"
#include "SipMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TagSipMsg m(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const std::string printed = m.Print();
    TagSipMsg again(printed.data(), static_cast<int>(printed.size()));
    // Empty list values ("Via: a,") print as empty lines that the parser drops, so the text
    // may shrink once; a valid one never grows.
    if (m.valid && again.Print().size() > printed.size()) __builtin_trap();
    std::string out;
    m.GetFieldText("To", "tag", out);
    m.GetFieldText("Via", nullptr, out);
    m.GetFieldText(nullptr, nullptr, out);
    TagViaSet via;
    via.Parse(out.empty() ? std::string() : out);
    m.fields.GetLines("Via", out);
    via.Parse(out);
    TagRouteSet routes;
    m.fields.GetRouteLines(false, out);
    routes.SetFromLines(out);
    m.fields.SetParam("To", "tag", "fz");
    m.fields.SetParam("Authorization", "nc", 1);
    m.fields.AddField("Via", m.fields.GetRaw("From"), false);
    m.fields.RemoveField("Contact");
    (void)m.Print();
    TagNetAddr a;
    a.SetFromText(m.requestUri);
    a.SetFromParts(m.callId);
    return 0;
}
