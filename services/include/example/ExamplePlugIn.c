/*
 * An example plug-in: build it as a shared object against HbPlugIn.h, e.g.
 *     cc -shared -fPIC -I services/include -o ExamplePlugIn.so ExamplePlugIn.c
 * and call it from a flow:
 *     slot = 0;
 *     DllLoad("ExamplePlugIn.so", slot);
 *     DllFunction(slot, "AddInts", 2);
 *     AddInts(2, 40);            // _retVal is 42
 */
#include "HbPlugIn.h"

#include <stddef.h>

/* The type of the argument (HB_ARG_*). */
HB_PLUGIN_EXPORT int TypeOf(int argc, TagDllArg* argv) { return argc == 1 ? argv[0].type : -1; }

/* A string's byte count including its NUL; -1 for another type. */
HB_PLUGIN_EXPORT int StrBytes(int argc, TagDllArg* argv) {
    return argc == 1 && argv[0].type == HB_ARG_STR ? argv[0].intVal : -1;
}

HB_PLUGIN_EXPORT int AddInts(int argc, TagDllArg* argv) {
    return argc == 2 ? argv[0].intVal + argv[1].intVal : -1;
}

/* Makes the argument the int 7. */
HB_PLUGIN_EXPORT int SetSeven(int argc, TagDllArg* argv) {
    if (argc != 1) return -1;
    argv[0].type = HB_ARG_INT;
    argv[0].intVal = 7;
    return 0;
}

/* Makes the argument the double half of the double it holds; returns its int part. */
HB_PLUGIN_EXPORT int Half(int argc, TagDllArg* argv) {
    if (argc != 1 || argv[0].type != HB_ARG_DOUBLE) return -1;
    argv[0].dblVal /= 2.0;
    return (int)argv[0].dblVal;
}

/* Upper-cases an ASCII string in place; returns its length. */
HB_PLUGIN_EXPORT int Shout(int argc, TagDllArg* argv) {
    if (argc != 1 || argv[0].type != HB_ARG_STR || !argv[0].str) return -1;
    for (char* p = argv[0].str; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
    return argv[0].intVal - 1;
}

/* Shortens a string in place to its first n bytes (n the second argument). */
HB_PLUGIN_EXPORT int Truncate(int argc, TagDllArg* argv) {
    if (argc != 2 || argv[0].type != HB_ARG_STR || argv[1].intVal < 0 || argv[1].intVal >= argv[0].intVal)
        return -1;
    argv[0].str[argv[1].intVal] = '\0';
    argv[0].intVal = argv[1].intVal + 1;
    return 0;
}

/* Claims a text longer than the buffer it was given: the program keeps only what was passed. */
HB_PLUGIN_EXPORT int Overclaim(int argc, TagDllArg* argv) {
    if (argc != 1 || argv[0].type != HB_ARG_STR) return -1;
    argv[0].intVal = 1 << 20;
    return 0;
}

/* Turns any argument into a string: only a string's own buffer can carry text back. */
HB_PLUGIN_EXPORT int MakeStr(int argc, TagDllArg* argv) {
    if (argc != 1) return -1;
    argv[0].type = HB_ARG_STR;
    argv[0].intVal = 4;
    return 0;
}

/* A fault: the call gives -100 and the flow goes on. */
HB_PLUGIN_EXPORT int Crash(int argc, TagDllArg* argv) {
    (void)argv;
    volatile int* volatile p = NULL;
    *p = argc;
    return 0;
}

/* Found through the underscore fallback when a flow declares "Legacy". */
HB_PLUGIN_EXPORT int _Legacy(int argc, TagDllArg* argv) {
    (void)argv;
    return 100 + argc;
}
