// "Ereg(", "EregRepl(" and "EregSplit(". Each command keeps the last pattern it compiled, so a
// statement in a loop compiles its pattern once.
#pragma once
#include "RegexFuncs.h"
#include "StrFuncsCmds.h"

#include <memory>

// The compiled form of a pattern variable's current text.
class RegexSlot {
public:
    // nullptr for a pattern that does not compile.
    const flowfn::Regex* Get(std::string_view pattern);

private:
    std::unique_ptr<flowfn::Regex> re_;
};

class TagEreg : public TagFuncOper<4> {
public:
    using TagFuncOper<4>::TagFuncOper;
    int Run() override;

private:
    RegexSlot re_;
};

class TagEregRepl : public TagFuncOper<4> {
public:
    using TagFuncOper<4>::TagFuncOper;
    int Run() override;

private:
    RegexSlot re_;
};

class TagEregSplit : public TagFuncOper<3> {
public:
    using TagFuncOper<3>::TagFuncOper;
    int Run() override;

private:
    RegexSlot re_;
};
