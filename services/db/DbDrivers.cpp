/*
 * Turns a driver type code into a new data set and hands it the opening texts in the form that
 * driver takes. For the dBASE and Hbr drivers a failed open still gives an object, with the
 * failure in its state, so callers must check state as well as null.
 */
#include "DbDrivers.h"

#include "DbDbf.h"
#include "DbHbr.h"
#include "DbMySql.h"
#include "DbOdbc.h"
#include "DbSyb.h"

#include <cstdlib>

bool SplitHostPort(const std::string& name, std::string& host, int& port, int dflt) {
    if (name.size() > 511) return false;
    size_t c = name.find(':');
    if (c == std::string::npos) {
        host = name;
        port = dflt;
        return true;
    }
    host = name.substr(0, c);
    // "db1:3306" gives host "db1" and port 3306. For "db1:" the pointer stands on the terminating
    // zero and atoi returns 0.
    port = std::atoi(name.c_str() + c + 1);
    return true;
}

std::unique_ptr<TagDataSet> MakeDbDriver(int type, const std::string& name, const std::string& user,
                                         const std::string& password, const std::string& log) {
    switch (type) {
    case kDbDbf:
        return std::make_unique<TagDbfData>(name);
    case kDbSyb:
        return std::make_unique<TagSybData>(name, user, password, log);
    case kDbOdbc:
        return std::make_unique<TagOdbcData>(name, log);
    case kDbMySql:
        return std::make_unique<TagMySqlData>(name, user, password, log);
    case kDbHbr: {
        std::string host;
        int port = 2013;
        // A name beyond its 512-byte room is refused.
        if (!SplitHostPort(name, host, port, 2013)) return nullptr;
        return std::make_unique<TagHbrDbData>(host, port, user, password, log);
    }
    default:
        return nullptr;
    }
}
