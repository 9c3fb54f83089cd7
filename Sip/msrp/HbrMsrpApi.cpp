// Exported entry points of libHbrMsrpApi.so.
#include "HbrMsrpApi.h"
