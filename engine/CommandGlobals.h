// The program-wide objects that the commands share, built once before the lines start and
// destroyed after they ended. Each locks itself; this module adds no lock to their use.
#pragma once
#include <memory>

// In the order of construction; destruction runs in reverse.
enum class CommandGlobal : int {
    ScriptCache,       // script sources held in memory (TagMemHbs)
    DbPool,            // database connection pool
    AcdList,           // call-distribution list
    GlobalMsgQueues,   // 64 global message queues
    GlobalShareMem,    // global shared variables
    InterLineQueues,   // 64 inter-line call queues
    MemVocs,           // voice files held in memory for every line (TagMemVocs)
    EnNumber,          // English number reader
    TxtAppend,         // text-file appender
    Count
};

// Builds one object. The area that owns an object's type installs its maker when the program
// loads (a static registration beside the object's accessor); the engine's own objects have
// theirs here. Returns the maker it replaces.
using CommandGlobalMaker = std::shared_ptr<void> (*)();
CommandGlobalMaker SetCommandGlobalMaker(CommandGlobal which, CommandGlobalMaker maker);
// The makers of the engine's own objects, the script cache and the voice files in memory
// (MemHbs.cpp).
std::shared_ptr<void> MakeScriptCache();
std::shared_ptr<void> MakeMemVocs();

// Builds every object that has a maker and is not built yet, in the order above.
void InitCommandGlobals();
// Destroys them in the reverse order (text-file appender first, script cache last).
void FreeCommandGlobals();

// The object, or null when it is not built.
void* CommandGlobalPtr(CommandGlobal which);
// The object, built by its maker on first use when InitCommandGlobals has not run (tools and
// tests that use one object alone); null only without a maker.
void* CommandGlobalBuilt(CommandGlobal which);

template <class T>
T* GetCommandGlobal(CommandGlobal which) {
    return static_cast<T*>(CommandGlobalPtr(which));
}
template <class T>
T& CommandGlobalRef(CommandGlobal which) {
    return *static_cast<T*>(CommandGlobalBuilt(which));
}
