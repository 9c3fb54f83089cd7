// The registrar's three callbacks (password, password with allowed address prefix, registration
// notice) answered by script functions. A flow registers the function a variable holds; the SIP
// stack's thread then runs that function, in a private copy of the flow that holds the line's
// variable values of the moment, to its end and reads its parameters back. One slot per kind, program-wide: a later registration replaces it, and a
// line's slots are cleared when its main flow is destroyed (the stack then hears -100).
#pragma once
#include "LineSipTypes.h"

class TagTelBasic;
class TagVar;

enum class SipCallbackKind { AccPwd, AccPwdIp, RegNotify };

// Stores the function the variable holds and a private copy of the line's flow to run it in (a
// script function's owner counts as the line; the copy is compiled here, on the line's thread).
// False (and a log line) for a flow that cannot keep it: a "RunHbs(" child, whose variables end
// with it, or a script that no longer compiles.
bool SetSipCallback(SipCallbackKind kind, TagVar* function, TagTelBasic* flow);
// Clears the slots that flows of this line's main flow filled; waits for a callback running on
// them.
void ForgetSipCallbacks(TagTelBasic* mainFlow);

// The functions handed to the SIP stack. Results: -100 no function stored, -101 the variable
// held no function, -102 the function has too few parameters; else the function's _retVal (0 for
// the notice).
int SipAccPwdCallback(const char* user, char* realm, char* secret);
int SipAccPwdIpCallback(const char* user, char* realm, char* secret, char* ipPrefix);
int SipRegNotifyCallback(const char* userAndDevice, const char* ip, int port, int expires);

// The part of a line's resources that forgets its callbacks when the flow goes.
struct LineSipState {
    explicit LineSipState(TagTelBasic* main) : main(main) {}
    ~LineSipState() { ForgetSipCallbacks(main); }
    TagTelBasic* main;
};
