// Exported entry points of libHbrSipApi.so.
#include "HbrSipApi.h"
