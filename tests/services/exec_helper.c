/* A program that flows start in the tests:
 *   exec_helper exit N              ends with exit code N
 *   exec_helper sleep S PIDFILE     writes its pid to PIDFILE, then sleeps S seconds
 *   exec_helper args OUTFILE ...    writes every argument (argv[0] too) to OUTFILE, one a line
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "exit") == 0) return atoi(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "sleep") == 0) {
        /* The file appears whole and only once this program holds no descriptor of it. */
        char tmp[4096];
        snprintf(tmp, sizeof tmp, "%s.tmp", argv[3]);
        FILE* f = fopen(tmp, "w");
        if (!f) return 90;
        fprintf(f, "%d\n", (int)getpid());
        if (fclose(f) != 0 || rename(tmp, argv[3]) != 0) return 90;
        sleep((unsigned)atoi(argv[2]));
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "args") == 0) {
        FILE* f = fopen(argv[2], "wb");
        if (!f) return 91;
        for (int i = 0; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
        fclose(f);
        return 0;
    }
    return 99;
}
