// Plug-ins that flows load and call: the process-wide registry that loads each shared object
// once and counts the slots holding it, and a line's table of 50 slots and declared functions.
#pragma once
#include "HandleTable.h"
#include "include/HbPlugIn.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One loaded shared object and the functions bound in it (shared by every line that loads it).
class PlugInModule {
public:
    PlugInModule(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}
    ~PlugInModule();
    PlugInModule(const PlugInModule&) = delete;
    PlugInModule& operator=(const PlugInModule&) = delete;

    const std::string& Name() const { return name_; }
    // The first bound function of that name and its declared argument count; null when none.
    TagDllFunc Find(const std::string& name, int& count);
    // Binds the name unless it is bound: the export of that name, else of "_%s". An export
    // that is not there is logged (and tried again on the next bind). The number bound.
    int Bind(const std::string& name, int count);

private:
    friend class PlugInRegistry;
    struct Bound {
        std::string name;
        TagDllFunc entry;
        int count;
    };
    std::string name_;
    void* handle_;
    std::mutex lock_;
    std::vector<Bound> funcs_;
    int users_ = 1;   // under the registry's lock
};

class PlugInRegistry {
public:
    // The module of that file name, loaded on first use, else with one user more; null when it
    // cannot be loaded (no entry is left).
    std::shared_ptr<PlugInModule> Acquire(const std::string& name);
    // One user less; at none the module is dropped (and unloaded once no caller holds it).
    void Release(const std::shared_ptr<PlugInModule>& module);
    size_t Count();
    int Users(const std::string& name);

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<PlugInModule>> modules_;
};

PlugInRegistry& PlugIns();

// The file the loader opens for a plug-in name: the name through the file-name helper, a name
// ending ".dll" also as "<name>.so" and "lib<name>.so", a name without a folder found in the
// current folder first.
std::vector<std::string> PlugInCandidates(const std::string& gbkName);

// A line's plug-in slots and declared functions.
class PlugInTable {
public:
    static constexpr int kSlots = 50;
    PlugInTable() = default;
    ~PlugInTable() = default;
    PlugInTable(const PlugInTable&) = delete;
    PlugInTable& operator=(const PlugInTable&) = delete;

    // The slot holding that file name already, else the first free slot; -1 the file cannot be
    // loaded; -2 every slot is in use.
    int Load(const std::string& name);
    void Free(int slot);
    void FreeAll() { slots_.Clear(); }
    // Binds a function in the module of the slot: the slot, or -1 for a bad or empty slot.
    int Bind(int slot, const std::string& name, int count);
    // The function from the first slot whose module has it bound, and its count.
    TagDllFunc GetFunc(const std::string& name, int& count);
    // 0, or -1 when the name is declared already.
    int Declare(const std::string& name, int count);
    // The declaration's position and its count, or -1.
    int FindDeclared(const std::string& name, int& count) const;
    int UsedSlots() const { return slots_.Count(); }

private:
    struct Slot {
        explicit Slot(std::shared_ptr<PlugInModule> m) : module(std::move(m)) {}
        ~Slot() { PlugIns().Release(module); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        std::shared_ptr<PlugInModule> module;
    };
    HandleTable<Slot> slots_{kSlots};
    std::vector<std::pair<std::string, int>> declared_;
};
