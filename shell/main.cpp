// Program entry.
#include "RunCfg.h"

int main() { return 0; }
