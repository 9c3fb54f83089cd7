// sipcall's options for client accounts and the registrar.
//
//   --register SPEC | --account SPEC   account 1 registered (or only set): SPEC is
//                                      aor,registrarUri,user,password,serverUri[,expires]
//   --call-by-account URI              the call goes out by account 1
//   --registrar TABLE                  the stack's registrar with passwords "user:pw,user:pw"
//                                      ("*:pw": every user not listed)
//   --realm TEXT                       the registrar's realm (default "sipcall")
//   --expect-account STATE             exit status 1 unless account 1 reached that state
#pragma once
#include <string>

struct AccountOptions {
    std::string account;
    bool doRegister = false;
    std::string callUri;
    std::string registrar;
    std::string realm = "sipcall";
    int expectAccount = -1;
};

// True when name is one of the options above (value taken into o).
bool ParseAccountOption(const std::string& name, const char* value, AccountOptions& o);
// After sip_start_ex: callbacks, account 1, and the thread that prints what changes. 0, or -1
// for a bad account text.
int StartAccounts(const AccountOptions& o);
// Before sip_exit: stops the printing; 1 when an expected account state was not reached.
int StopAccounts();
