#include "BaseCoder.h"
#include "G711Coder.h"
#include "G723Coder.h"
#include "G729Coder.h"
#include "GsmCoder.h"
#include "IlbcCoder.h"

std::unique_ptr<TagBaseCoder> CreateCoderFor(int payloadType) {
    switch (payloadType) {
        case kPtUlaw: return std::make_unique<TagUlawCoder>();
        case kPtGsm: return std::make_unique<TagGsmCoder>();
        case kPtG723: return std::make_unique<TagG723Coder>();
        case kPtG729: return std::make_unique<TagG729Coder>();
        case kPtIlbc: return std::make_unique<TagILbcCoder>();
        default: return std::make_unique<TagAlawCoder>();
    }
}
