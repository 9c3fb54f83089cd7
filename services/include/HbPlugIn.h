/*
 * Plug-in interface of HbTelSipRun for 64-bit Linux.
 *
 * A plug-in is a shared object (.so) that a flow loads with "DllLoad(" and whose functions it
 * declares with "DllFunction(slot, name, count)" and then calls by name like a command. Every
 * plug-in function has this form:
 *
 *     int Name(int argc, TagDllArg* argv);
 *
 * argc is the number of arguments of the call and argv an array of argc records in call order.
 * The int the function returns becomes the call's result (_retVal). A function is found by its
 * exact exported name, else by the name with a leading underscore ("_%s", what remains of the
 * decorated name "_%s@8" of a 32-bit Windows DLL export, since ELF symbol names cannot carry the
 * "@8"); export it with C linkage (HB_PLUGIN_EXPORT below).
 *
 * Taking values back: after the call, for every argument that is a variable (not a constant),
 * the program reads back the record's type, intVal and dblVal:
 *   - type HB_ARG_INT: the variable becomes the int intVal;
 *   - type HB_ARG_DOUBLE: the variable becomes the double dblVal;
 *   - type HB_ARG_NULL: the variable becomes null;
 *   - type HB_ARG_STR: text is returned in place: write at most intVal bytes (the NUL included)
 *     into str and, when the text gets shorter, set intVal to the new length plus 1. The
 *     program never reads past the buffer it passed, so a longer text is cut. An argument that
 *     was not a string arrives with str NULL and becomes the empty string;
 *   - a map or function argument (HB_ARG_MAP, HB_ARG_FUNC) keeps its value whatever the record
 *     says.
 * The str pointer itself is not read back. A constant argument passes a copy of its text, so
 * writing into it changes nothing.
 *
 * Several telephone lines may call the same function at the same time, each on its own thread.
 * A function that crashes (an invalid memory access, a division fault) or throws makes the call
 * give -100; the program logs it and the flow goes on.
 */
#ifndef HB_PLUGIN_H
#define HB_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HB_ARG_NULL = 0,
    HB_ARG_STR = 1,
    HB_ARG_INT = 2,
    HB_ARG_DOUBLE = 3,
    HB_ARG_MAP = 4,
    HB_ARG_FUNC = 5
};

/* One argument of a plug-in call; 32 bytes on 64-bit Linux. */
typedef struct TagDllArg {
    int32_t type;     /* HB_ARG_* */
    int32_t pad0;     /* not set */
    char* str;        /* a string's bytes, NUL-terminated; NULL for other types */
    int32_t intVal;   /* the int value; for a string its byte count including the NUL */
    int32_t pad1;     /* not set */
    double dblVal;    /* the double value */
} TagDllArg;

typedef int (*TagDllFunc)(int argc, TagDllArg* argv);

#if defined(__GNUC__)
#define HB_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define HB_PLUGIN_EXPORT
#endif

#ifdef __cplusplus
}
#endif

#endif /* HB_PLUGIN_H */
