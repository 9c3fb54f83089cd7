// The script's string, number and conversion commands ("Type(" to "NetstrToInt("), built by the
// line compiler with their argument variables in script order.
#pragma once
#include "Oper.h"
#include "Var.h"

#include <vector>

class TagTelBasic;

HB_COMPUTE_OPER(TagType, 2);
HB_COMPUTE_OPER(TagInt, 2);
HB_COMPUTE_OPER(TagFloat, 2);
HB_COMPUTE_OPER(TagStr, 4);
HB_COMPUTE_OPER(TagHex, 3);
HB_COMPUTE_OPER(TagStrlen, 2);
HB_COMPUTE_OPER(TagSubstr, 4);
HB_COMPUTE_OPER(TagStrcmp, 4);
HB_COMPUTE_OPER(TagStrstr, 3);
HB_COMPUTE_OPER(TagStrstrEx, 4);
HB_COMPUTE_OPER(TagTrim, 1);
HB_COMPUTE_OPER(TagUpper, 1);
HB_COMPUTE_OPER(TagLower, 1);
HB_COMPUTE_OPER(TagAsc, 3);
HB_COMPUTE_OPER(TagChr, 2);
HB_COMPUTE_OPER(TagReplstr, 4);
HB_COMPUTE_OPER(TagRepeatstr, 3);
HB_COMPUTE_OPER(TagAnlyStr, 3);
HB_COMPUTE_OPER(TagGetMapItem, 4);
HB_COMPUTE_OPER(TagStrToUnicode, 3);
HB_COMPUTE_OPER(TagUnicodeToStr, 3);
HB_COMPUTE_OPER(TagIntToNetstr, 3);
HB_COMPUTE_OPER(TagNetstrToInt, 4);

