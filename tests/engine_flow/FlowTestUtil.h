// Helpers of the flow tests: the engine tests' scratch-folder fixture on a line of a chosen type.
#pragma once
#include "EngineTestUtil.h"

// A line of a chosen line type (0 virtual, 6 SIP).
class TypedCall : public TagNullCall {
public:
    explicit TypedCall(int type = 6) : type_(type) {}
    int LineType() const override { return type_; }

private:
    int type_;
};

using FlowTest = ScratchDirT<TypedCall>;
