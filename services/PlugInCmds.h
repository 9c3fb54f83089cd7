// Plug-in commands: "DllLoad(", "DllFunction(", "DllFree(", "DllFreeAll(" and the call of a
// declared plug-in function by its name.
#pragma once
#include "EngineHost.h"
#include "ServiceOper.h"

#include <memory>
#include <string>
#include <vector>

HB_LINE_OPER(TagDllLoad, 2);
HB_LINE_OPER(TagDllFree, 1);
HB_LINE_OPER(TagDllFreeAll, 0);

// Declares its function in the line's table when it is compiled; binds it when it runs.
class TagDllFunction : public TagLineOper<3> {
public:
    TagDllFunction(const std::vector<VarSlot>& args, TagTelBasic* flow);
    int Run() override;
};

// A call of a declared plug-in function: the result of the function; -1 when no slot has it
// bound or its bound argument count differs; -100 when it crashed or threw.
class TagDllCall : public TagOper {
public:
    TagDllCall(std::string name, const std::vector<VarSlot>& args);
    int Run() override;

private:
    std::string name_;
    std::vector<VarSlot> args_;
};

// The services' part of every flow: plug-in functions declared on its line, for the compiler.
std::unique_ptr<FlowServices> MakeFlowServiceParts(TagTelBasic& flow);
