// Sanitizer defaults for every fuzz target. A run allocates and frees a few dozen kilobytes per
// input; with the default 256 MB quarantine of freed memory each of the first ten thousand inputs
// lands on pages never touched before, and the page faults (slow inside virtual machines, and
// contended when several targets run at once) cut a short run to a few hundred inputs per second.
// 16 MB still holds every block freed while one input runs, so a use after free is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
