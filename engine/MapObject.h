// Script maps: reference-counted maps keyed by integer, string, double and map id, held in one
// program-wide registry under ids counted from 1.
#pragma once
#include "Var.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TagMapItem {
    std::map<int32_t, TagVar> ints;
    std::map<std::string, TagVar> strs;   // std::string orders its bytes as unsigned values
    std::map<double, TagVar> dbls;
    std::map<int32_t, TagVar> mapIds;
    int32_t refCount = 0;
    // Held by every element operation, so a map reached from several lines stays consistent.
    std::recursive_mutex lock;
    size_t Count() const { return ints.size() + strs.size() + dbls.size() + mapIds.size(); }
};

class TagMapObject {
public:
    TagMapObject() = default;
    ~TagMapObject();
    TagMapObject(const TagMapObject&) = delete;
    TagMapObject& operator=(const TagMapObject&) = delete;

    int32_t NewMap();
    int32_t AddRef(int32_t id);
    int32_t Release(int32_t id);
    // Deletes a map that no variable ever took (count still 0); used after a computed map could
    // not be stored.
    void DropIfUnused(int32_t id);
    TagVar* Find(int32_t id, const TagVar& key);
    TagVar* Element(int32_t id, const TagVar& key);
    int32_t Count(int32_t id);
    int ItemAt(int32_t id, int pos, TagVar& keyOut, TagVar& valueOut);
    int Keys(int32_t id, std::vector<TagVarP>& list);
    int Remove(int32_t id, const TagVar& key);
    int32_t Clone(int32_t id);
    int32_t Union(int32_t a, int32_t b);
    int32_t Intersect(int32_t a, int32_t b);
    int32_t Difference(int32_t a, int32_t b);
    int Dump(int32_t id, std::string& out);

    // Number of maps held (tests and leak checks).
    size_t Size();
    int32_t RefCount(int32_t id);
    // Frees every map without releasing nested ones (program exit, tests).
    void Reset();

private:
    std::shared_ptr<TagMapItem> Get(int32_t id);
    void DeleteLocked(int32_t id);
    void DumpInto(int32_t id, std::string& out, std::vector<int32_t>& open);
    int32_t Select(TagMapItem& from, int32_t probe, bool present);

    std::recursive_mutex lock_;
    std::map<int32_t, std::shared_ptr<TagMapItem>> maps_;
    int32_t lastId_ = 0;
    bool closing_ = false;
};

TagMapObject& MapRegistry();
