// Exported entry points of libHbrMediaApi.so.
#include "HbrMediaApi.h"
