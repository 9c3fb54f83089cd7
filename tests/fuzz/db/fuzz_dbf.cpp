// A fuzzed dBASE file: open it, read every field of the first records, rewrite one and append
// one. Nothing may be read or written outside the buffers, whatever the header claims.
#include "DbDbf.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("fuzz.dbf", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    {
        TagDbfData set("/proc/self/fd/" + std::to_string(fd));
        int rows = set.GetRows();
        int cols = set.GetCols();
        std::string out;
        for (int c = 0; c < cols; ++c) set.GetColName(c, out);
        for (int r = 0; r <= rows && r < 16; ++r)
            for (int c = 0; c < cols; ++c) set.GetVar(out, c, r);
        if (cols > 0) {
            set.SetVar("fuzz", 0, 1);
            set.SetVar(std::string(40, 'x'), cols - 1, -1);
            set.GetVarByName(out, out, rows + 1);
        }
    }
    close(fd);
    return 0;
}
