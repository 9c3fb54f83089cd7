// The script's string, number and conversion commands ("Type(" to "NetstrToInt("), built by the
// line compiler with their argument variables in script order.
#pragma once
#include "Oper.h"
#include "Var.h"

#include <vector>

class TagTelBasic;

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

