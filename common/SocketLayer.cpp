#include "SocketLayer.h"
// Bodies follow.
