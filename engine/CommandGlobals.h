// The program-wide objects that the commands share, built once before the lines start and
// destroyed after they ended. Each locks itself; this module adds no lock.
#pragma once
#include <memory>

// In the order of construction; destruction runs in reverse.
enum class CommandGlobal : int {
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

// Builds one object. The area that owns an object's type installs its maker before
// InitCommandGlobals runs; the voice cache has its maker here.
using CommandGlobalMaker = std::shared_ptr<void> (*)();
void SetCommandGlobalMaker(CommandGlobal which, CommandGlobalMaker maker);

// Builds every object that has a maker, in the order above; a second call does nothing.
void InitCommandGlobals();
// Destroys them in the reverse order (text-file appender first, connection pool last).
void FreeCommandGlobals();

// The object, or null when it was not built.
void* CommandGlobalPtr(CommandGlobal which);
template <class T>
T* GetCommandGlobal(CommandGlobal which) {
    return static_cast<T*>(CommandGlobalPtr(which));
}
