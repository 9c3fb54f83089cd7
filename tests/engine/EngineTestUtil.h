// Helpers of the engine tests: a scratch folder per test, scripts written as UTF-8 and stored as
// GBK, flows built on a line that does nothing.
#pragma once
#include "HbCall.h"
#include "MapObject.h"
#include "MemHbs.h"
#include "RunContext.h"
#include "TelBasic.h"
#include "TextConv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Loose variables of a test reached by calculation steps: each address gets a slot of a frame of
// the thread's own, which is current on the thread from its first use on (a flow's run makes its
// own current while it lasts).
inline VarSlot LooseSlot(TagVar* v) {
    struct Loose {
        std::vector<TagVar*> vars;
        VarFrame frame;
    };
    thread_local Loose loose;
    if (!v) return {};
    if (loose.vars.empty()) loose.vars.push_back(nullptr);   // slot 0: none
    size_t i = 1;
    while (i < loose.vars.size() && loose.vars[i] != v) ++i;
    if (i == loose.vars.size()) loose.vars.push_back(v);
    loose.frame.Set(loose.vars.data());
    runctx::t_frame = &loose.frame;
    return VarSlot::At(static_cast<uint32_t>(i));
}
inline CalcStep LooseStep(TagVar* target, TagVar* left, char op, TagVar* right = nullptr) {
    return CalcStep::Make(LooseSlot(target), LooseSlot(left), op, LooseSlot(right));
}

// Call is the line object the flows run on.
template <class Call = TagNullCall>
class ScratchDirT : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hbengine.XXXXXX";
        dir_ = mkdtemp(tmpl);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        MemHbs().Clear();
        MapRegistry().Reset();
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        MemHbs().Clear();
    }
    // Writes a UTF-8 script as GBK bytes.
    static void Write(const std::string& name, const std::string& utf8) {
        std::ofstream(name, std::ios::binary) << plat::Utf8ToGbk(utf8);
    }
    static std::string ReadUtf8(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        if (!in) return std::string();
        std::stringstream ss;
        ss << in.rdbuf();
        return plat::GbkToUtf8(ss.str());
    }
    static bool Exists(const std::string& name) { return std::filesystem::exists(name); }
    // Polls p every 10 ms for up to 5 s.
    template <typename Pred>
    static bool WaitFor(Pred p) {
        for (int i = 0; i < 500; ++i) {
            if (p()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Compiles a script text as the main flow of line 1.
    std::unique_ptr<TagTelBasic> Compile(const std::string& utf8, const std::string& name = "t.hbs") {
        Write(name, utf8);
        MemHbs().Clear();
        return std::make_unique<TagTelBasic>(name, 1, &call_, nullptr);
    }
    // The compile report of line 1, as UTF-8.
    static std::string Report() { return ReadUtf8("errmsg1.txt"); }
    // Compiles and runs a script once; returns what it printed.
    std::string Run(const std::string& utf8) {
        auto f = Compile(utf8);
        EXPECT_EQ(f->initRet, 0) << Report();
        f->run.runOnce = true;
        f->RunFlow();
        f.reset();
        return ReadUtf8("_stdout1.txt");
    }
    static TagVar* Var(TagTelBasic& f, const std::string& name) {
        TagVar* v = nullptr;
        return f.FindVar(name, &v) >= 0 ? v : nullptr;
    }
    Call call_;
    std::string dir_;
    std::filesystem::path old_;
};

using ScratchDir = ScratchDirT<>;
