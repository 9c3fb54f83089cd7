// The temporary folder that holds this test binary's MSRP daily log.
#pragma once
#include <string>

const std::string& TestLogDir();
