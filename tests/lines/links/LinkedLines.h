// SIP lines of a line table on scripted stacks that share one scripted media engine, whose
// sessions, recorders and players are kept so tests can see who hears whom and what is left.
#pragma once
#include "Clock.h"
#include "ScriptedSip.h"
#include "TelDrive.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// The media engine of all scripted lines: channel and handle numbers unique across them.
struct SharedMedia {
    int nextChannel = 10, nextSession = 500, nextHandle = 700;
    std::map<int, std::map<int, int>> sessions;   // session -> channel -> listen flag
    std::set<int> recorders, players;              // handles not destroyed
    std::map<int, std::pair<int, int>> starts;     // handle -> {mode, target}
    int sessionsMade = 0, sessionsDestroyed = 0, mediaCalls = 0;
    bool failSession = false, failStart = false;
    int refuseChannel = -1;   // a channel sessions refuse
    std::mutex lock;           // lines on threads of their own share the engine
};

inline int HandleOf(void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }
inline void* PtrOf(int h) { return reinterpret_cast<void*>(static_cast<intptr_t>(h)); }

class SharedMediaSip : public ScriptedSip {
public:
    explicit SharedMediaSip(SharedMedia& m) : m_(m) {}
    int ChannelCreate(void*& ch) override {
        std::lock_guard<std::mutex> g(m_.lock);
        ++channels;
        ch = PtrOf(++m_.nextChannel);
        return 0;
    }
    int SessionCreate(void*& s) override {
        std::lock_guard<std::mutex> g(m_.lock);
        ++m_.mediaCalls;
        if (m_.failSession) return -1;
        s = PtrOf(++m_.nextSession);
        m_.sessions[HandleOf(s)];
        ++m_.sessionsMade;
        return 0;
    }
    int SessionAdd(void* s, void* ch) override { return Join(s, ch, 0); }
    int SessionListen(void* s, void* ch) override { return Join(s, ch, 1); }
    int SessionRemove(void* s, void* ch) override {
        std::lock_guard<std::mutex> g(m_.lock);
        ++m_.mediaCalls;
        auto it = m_.sessions.find(HandleOf(s));
        if (it == m_.sessions.end()) return -1;
        it->second.erase(HandleOf(ch));
        return 0;
    }
    int SessionDestroy(void* s) override {
        std::lock_guard<std::mutex> g(m_.lock);
        ++m_.mediaCalls;
        if (!m_.sessions.erase(HandleOf(s))) return -1;
        ++m_.sessionsDestroyed;
        return 0;
    }
    int RecCreate(void*& r, const std::string&) override {
        std::lock_guard<std::mutex> g(m_.lock);
        ++recorders;
        r = PtrOf(++m_.nextHandle);
        m_.recorders.insert(HandleOf(r));
        return 0;
    }
    int RecStart(void* r, int mode, void* target) override { return Start(r, mode, target); }
    int RecDestroy(void* r) override {
        std::lock_guard<std::mutex> g(m_.lock);
        return m_.recorders.erase(HandleOf(r)) ? 0 : -1;
    }
    int PlayCreate(void*& p, const std::string& file) override {
        std::lock_guard<std::mutex> g(m_.lock);
        lastPlayed = file;
        ++players;
        p = PtrOf(++m_.nextHandle);
        m_.players.insert(HandleOf(p));
        return 0;
    }
    int PlayStart(void* p, int mode, void* target) override { return Start(p, mode, target); }
    int PlayDestroy(void* p) override {
        std::lock_guard<std::mutex> g(m_.lock);
        ++playersDestroyed;
        return m_.players.erase(HandleOf(p)) ? 0 : -1;
    }

private:
    int Join(void* s, void* ch, int listen) {
        std::lock_guard<std::mutex> g(m_.lock);
        ++m_.mediaCalls;
        auto it = m_.sessions.find(HandleOf(s));
        if (it == m_.sessions.end()) return -1;
        if (HandleOf(ch) == 0 || HandleOf(ch) == m_.refuseChannel) return -2;
        it->second[HandleOf(ch)] = listen;
        return 0;
    }
    int Start(void* h, int mode, void* target) {
        std::lock_guard<std::mutex> g(m_.lock);
        if (m_.failStart) return -2;
        m_.starts[HandleOf(h)] = {mode, HandleOf(target)};
        return 0;
    }
    SharedMedia& m_;
};

// A manual clock for as long as the object lives (declare it before the lines, so they go first).
struct ManualClockScope {
    ManualClockScope() { plat::SetClockSource(&clock); }
    ~ManualClockScope() { plat::SetClockSource(nullptr); }
    plat::ManualClock clock;
};

// A card of SIP lines on scripted stacks over one shared media engine.
class ScriptedSipCard : public TagHbCard {
public:
    ScriptedSipCard(int n, SharedMedia& m) {
        telCount = n;
        for (int i = 0; i < n; ++i) ios.push_back(std::make_unique<SharedMediaSip>(m));
    }
    int GetLineName(int index, std::string& out) override {
        out = "L" + std::to_string(index);
        return 0;
    }
    TagTelLine* MakeLine(int index, int global) override {
        auto* l = new TagTelLine(global, this);
        l->pCall = std::make_unique<TagSipCall>(index, global, "127.0.0.1", 30000, this, ios[index].get());
        return l;
    }
    std::vector<std::unique_ptr<SharedMediaSip>> ios;
};

// A line table of n scripted SIP lines (and one virtual line after them).
struct LinkedLines {
    explicit LinkedLines(int n)
        : drive(nullptr, nullptr, [this, n] {
              auto c = std::make_unique<ScriptedSipCard>(n, media);
              card = c.get();
              return c;
          }) {}
    TagSipCall& Call(int line) { return *static_cast<TagSipCall*>(drive.Line(line)->pCall.get()); }
    ScriptedSip& Sip(int line) { return *card->ios[line]; }
    // Rings the line and lets it answer: the call talks with its media up.
    void Answer(int line) {
        Sip(line).Ring();
        Call(line).WaitRing(1);
    }
    int ChannelOf(int line) { return Call(line).mChannel; }

    SharedMedia media;
    ScriptedSipCard* card = nullptr;
    TagTelDrive drive;
};
