// Builds the driver handle of a type with the texts of "DbOpen(" (also for the pool); null for a
// type no driver has. Client libraries are loaded on first use, so a missing one fails only the
// opens of its type.
#pragma once
#include "DbDataSet.h"

#include <memory>
#include <string>

std::unique_ptr<TagDataSet> MakeDbDriver(int type, const std::string& name, const std::string& user,
                                         const std::string& password, const std::string& log);

// Splits "host:port" (a decimal port after the last colon); the port is dflt without a colon and
// 0 when no digits follow it. False when the name does not fit its 512-byte room.
bool SplitHostPort(const std::string& name, std::string& host, int& port, int dflt);
