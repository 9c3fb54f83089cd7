// Where a compiled command sits in its script: line, source text, enclosing block, depth and, for
// block markers, the brace's partner and the end of the marker's run of markers. The same for
// every copy of a script, so each distinct record is stored once in the process (like
// SourceText) and freed with its last holder.
// A held record never changes and never moves: reading it takes no lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct CmdSite {
    const std::string* text = nullptr;   // shared (SourceText), or null when texts are not kept
    int32_t line = 0;
    int32_t owner = -1;   // the command whose block this one is in, by index (-1: none)
    int32_t link = -1;    // block markers: the brace's partner by index (-1: none)
    int16_t depth = 0;    // block nesting
    int32_t index = -1;   // the command's own index where the command has no room for it (-1: not kept)
    int32_t flatLast = -1;   // block markers: the last marker of the resolved run (-1: unresolved)

    bool operator==(const CmdSite& o) const {
        return text == o.text && line == o.line && owner == o.owner && link == o.link && depth == o.depth &&
               index == o.index && flatLast == o.flatLast;
    }

    // The shared record equal to site, held until Drop (site.text must be held by the caller
    // for the call; the record holds its own).
    static const CmdSite* Hold(const CmdSite& site);
    static void Drop(const CmdSite* site);
    // Distinct records held in the process.
    static size_t PoolSize();
    // The record of a command that has none yet.
    static const CmdSite& None();
};
