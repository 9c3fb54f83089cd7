// The script's string, number and conversion commands ("Type(" to "NetstrToInt("), built by the
// line compiler with their argument variables in script order.
#pragma once
#include "Oper.h"
#include "Var.h"

#include <vector>

class TagTelBasic;

// A command over N argument variables (not owned).
template <int N>
class TagFuncOper : public TagOper {
public:
    explicit TagFuncOper(const std::vector<TagVar*>& args) {
        for (int i = 0; i < N && i < static_cast<int>(args.size()); ++i) a_[i] = args[i];
    }

protected:
    TagVar* a_[N > 0 ? N : 1] = {};
};

#define HB_FUNC_OPER(Name, N)                         \
    class Name : public TagFuncOper<N> {              \
    public:                                           \
        using TagFuncOper<N>::TagFuncOper;            \
        int Run() override;                           \
    }

HB_FUNC_OPER(TagType, 2);
HB_FUNC_OPER(TagInt, 2);
HB_FUNC_OPER(TagFloat, 2);
HB_FUNC_OPER(TagStr, 4);
HB_FUNC_OPER(TagHex, 3);
HB_FUNC_OPER(TagStrlen, 2);
HB_FUNC_OPER(TagSubstr, 4);
HB_FUNC_OPER(TagStrcmp, 4);
HB_FUNC_OPER(TagStrstr, 3);
HB_FUNC_OPER(TagStrstrEx, 4);
HB_FUNC_OPER(TagTrim, 1);
HB_FUNC_OPER(TagUpper, 1);
HB_FUNC_OPER(TagLower, 1);
HB_FUNC_OPER(TagAsc, 3);
HB_FUNC_OPER(TagChr, 2);
HB_FUNC_OPER(TagReplstr, 4);
HB_FUNC_OPER(TagRepeatstr, 3);
HB_FUNC_OPER(TagAnlyStr, 3);
HB_FUNC_OPER(TagGetMapItem, 4);
HB_FUNC_OPER(TagStrToUnicode, 3);
HB_FUNC_OPER(TagUnicodeToStr, 3);
HB_FUNC_OPER(TagIntToNetstr, 3);
HB_FUNC_OPER(TagNetstrToInt, 4);

// The command of a string, conversion, time, date, utility or regular-expression keyword, or
// nullptr when the keyword is none of these (or the argument count does not fit).
TagOper* MakeFunctionCommand(int keywordIndex, TagTelBasic* flow, const std::vector<TagVar*>& args);
