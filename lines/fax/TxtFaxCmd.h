// "Txt2FaxFile(" text file, fax file, table folder: renders a text file into a fax file. Needs
// no line.
#pragma once
#include "Oper.h"

HB_FUNC_OPER(TagTxt2FaxFile, 3);
