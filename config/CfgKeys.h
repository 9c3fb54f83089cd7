// The keys HbTelRun.cfg and SipCfg.ini know, and the check that reports every other key of the
// files with its line and the nearest known key. A new setting adds its key to its file's table
// (CfgKeys.cpp).
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct CfgKeyTable {
    const char* fileName;                 // as the messages name the file
    std::vector<std::string_view> keys;   // compared without regard to case
    // Keys the file's reader takes by their form, not by name (line lists, account lines).
    bool (*byForm)(std::string_view key);
};

const CfgKeyTable& RunCfgKeys();
const CfgKeyTable& SipCfgKeys();

// The known key closest to key (case ignored, by edit distance); empty when none is near
// enough to be a likely misspelling.
std::string NearestKey(std::string_view key, const CfgKeyTable& table);

// One message per line of the file whose key the table does not know:
// 'HbTelRun.cfg line 4: unknown key "LANGAUGE_TYPE" (did you mean "LANGUAGE_TYPE"?), line ignored'.
// Nothing when the file cannot be read.
std::vector<std::string> UnknownKeyMessages(const char* path, const CfgKeyTable& table);
