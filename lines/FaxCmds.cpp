/*
 * Hands each fax command to the line's call object; the resource values start at 0.
 */
#include "FaxCmds.h"

int TagSetFaxLocalId::Run() {
    Call().SetFaxLocalId(ArgText(A(0)));
    return 0;
}

int TagGetFaxResource::Run() {
    int a = 0, b = 0;
    Call().GetFaxResource(a, b);
    PutInt(A(0), a);
    PutInt(A(1), b);
    return 0;
}

int TagSendFax::Run() { return Call().SendFax(ArgText(A(0))); }
int TagRecvFax::Run() { return Call().RecvFax(ArgText(A(0))); }
