// The client accounts of SipCfg.ini ("reg<N> = flag, account, password, host, port [, auth user,
// domain, loose route, pre-auth, expires]"): parsed once at start, handed to the SIP stack by the
// SIP card (register, or only configure), unregistered when the card goes. Passwords are kept
// decoded in memory and never written to a log.
#pragma once
#include <string>
#include <vector>

struct TagSipCfg;

struct TagSipReg {
    int id = 0;              // the account's number in the SIP stack
    int regFlag = 0;         // non-zero: registers with its registrar
    std::string aor;         // "sip:account@domain"
    std::string account;
    std::string registrarUri;   // "sip:domain"
    std::string preAuthUri;     // the registrar URI when pre-authorisation is asked for
    std::string authUser;
    std::string password;       // decoded
    std::string serverUri;      // "sip:host:port"
    int expires = 3600;
    int looseRoute = 0;
    bool registered = false;    // handed to the stack and not unregistered since

    // Registers (or only configures) the account with the SIP stack: the stack's result.
    int Register(const TagSipCfg& cfg);
    // Unregisters a registered account (200 ms pause after); always 0.
    int Unregister();
    // True for an account that does not register, else whether the stack reports it registered.
    bool RegStateOk() const;
};

class TagSipRegCtrl {
public:
    void Add(const TagSipReg& r) { list_.push_back(r); }
    TagSipReg* FindById(int id);
    // The first account whose address of record, account or auth user equals name (any case).
    const TagSipReg* FindByName(const std::string& name) const;
    // Hands every account to the stack in file order; returns the number of accounts.
    int RegisterAll(const TagSipCfg& cfg);
    // Unregisters the registered accounts and empties the list.
    void Clear();
    int Count() const { return static_cast<int>(list_.size()); }
    const std::vector<TagSipReg>& List() const { return list_; }

private:
    std::vector<TagSipReg> list_;
};

// The program-wide account list (filled when SipCfg.ini is read).
TagSipRegCtrl& SipAccounts();

// Parses the value of one account line and appends the account: the id, or -1 (id 0 or less),
// -2 (id taken), -3 (fewer than five fields), -4 (a field over 199 bytes or more than 30
// fields), -5 (host not resolvable), -6 (an enciphered password with an empty account). Each
// refusal is logged; the value itself never is.
int AddRegLine(TagSipRegCtrl& list, int id, const std::string& value);

// A password "^^<hex>" (at least four characters) is RC4-enciphered with the account as key:
// out receives the deciphered text and the result is its byte count. Any other password is
// copied as written and the result is 0.
int DecodeRegPassword(const std::string& key, const std::string& password, std::string& out);
// RC4 over data with key (both directions).
void Rc4Crypt(const std::string& key, std::string& data);

// The account id a caller id may use: id when usable, -id when it is not registered, 0 when no
// account matches.
int CheckAcc(const std::string& name);
