/*
 * Runs the script's time and random commands: the Run methods read the argument variables they
 * need from a_, call the matching algorithm and write results back into arguments, with the return
 * value carrying a number or status. When an algorithm yields nullopt, -1 is returned and the
 * output argument is left untouched.
 */
#include "DateFuncsCmds.h"

#include "DateFuncs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

using namespace flowfn;

int TagDatetime::Run() {
    DateParts p = LocalDateParts(std::time(nullptr));
    a_[0]->SetInt(p.year);
    a_[1]->SetInt(p.month);
    a_[2]->SetInt(p.day);
    a_[3]->SetStr(p.hhmmss.c_str());
    a_[4]->SetInt(p.weekday);
    return p.Ymd();
}

int TagAfterDaysDate::Run() {
    TagVar* date = a_[0].get();
    // Text such as "20240131" is converted to a number; otherwise the integer field is read
    // directly.
    int32_t start = date->type == kVarStr ? date->ToInt() : date->intVal;
    auto r = AfterDaysDate(start, a_[1]->intVal, std::time(nullptr));
    if (!r) return -1;  // no such month, or a date past what a script integer holds
    a_[2]->SetStr(r->text.c_str());
    return r->ymd;
}

int TagGetTick::Run() {
    int32_t t = TickCount();
    a_[0]->SetInt(t);
    return t;
}

int TagTime::Run() { return NowSeconds(); }

int TagGetDateStr::Run() {
    TagVar* format = a_[0].get();
    if (format->type != kVarStr) return -1;
    // A null time argument means now; 0 is a real time, the start of 1970, and is not replaced.
    int64_t t = a_[1]->type == kVarNull ? static_cast<int64_t>(std::time(nullptr)) : a_[1]->ToInt();
    auto text = FormatTime(format->StrView(), t, a_[2]->ToInt() != 0);
    if (!text) return -1;
    a_[3]->SetStr(text->c_str());
    return 0;
}

int TagMakeTime::Run() {
    return MakeLocalTime(a_[0]->ToInt(), a_[1]->ToInt(), a_[2]->ToInt(), a_[3]->ToInt(), a_[4]->ToInt(),
                         a_[5]->ToInt(), std::time(nullptr));
}

int TagRand::Run() {
    int32_t v = NextRand();
    a_[0]->SetInt(v);
    return v;
}
