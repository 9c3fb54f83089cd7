#include "Oracle.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace oracle {

const char* const kPyPrelude = R"PY(
import sys, binascii
def rows():
    for line in sys.stdin.read().splitlines():
        yield [binascii.unhexlify(f) for f in line.split(' ')]
def out(*fields):
    enc = []
    for f in fields:
        if isinstance(f, str): f = f.encode('latin-1')
        if isinstance(f, int): f = str(f).encode()
        enc.append(binascii.hexlify(f).decode() or '')
    sys.stdout.write(' '.join(enc) + '\n')
)PY";

const char* const kPerlPrelude = R"PL(
use strict; use warnings; no warnings 'uninitialized';
sub next_row { my $l = <STDIN>; return () unless defined $l; chomp $l;
  return map { pack('H*', $_) } split(/ /, $l, -1); }
sub out { print join(' ', map { unpack('H*', $_) } @_), "\n"; }
)PL";

std::string Hex(const std::string& bytes) {
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(k[c >> 4]);
        out.push_back(k[c & 15]);
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

namespace {
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& content) {
        const char* dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/hbe3XXXXXX";
        int fd = mkstemp(tmpl.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        path = tmpl;
        ssize_t w = write(fd, content.data(), content.size());
        close(fd);
        if (w != static_cast<ssize_t>(content.size())) throw std::runtime_error("short write");
    }
    ~TempFile() { unlink(path.c_str()); }
};
}  // namespace

std::vector<Row> Run(const std::string& tool, const std::string& script, const std::vector<Row>& rows,
                     const std::string& env) {
    std::string prelude = tool.rfind("perl", 0) == 0 ? kPerlPrelude : kPyPrelude;
    TempFile prog(prelude + script);
    std::string input;
    for (const Row& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) input += (i ? " " : "") + Hex(r[i]);
        input += '\n';
    }
    TempFile in(input);
    // The distribution's interpreter starts fastest; a version manager's shim may take seconds.
    std::string exe = tool;
    if (access(("/usr/bin/" + tool).c_str(), X_OK) == 0) exe = "/usr/bin/" + tool;
    std::string cmd = env + " " + exe + " " + prog.path + " < " + in.path;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + tool);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) throw std::runtime_error(tool + " failed (" + std::to_string(rc) + ")");
    std::vector<Row> out;
    std::istringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        Row r;
        std::istringstream ls(line);
        std::string f;
        while (std::getline(ls, f, ' ')) r.push_back(Unhex(f));
        if (line.empty() || line.back() == ' ') r.push_back("");
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace oracle
