/* RUNEXIT.EXE, for the DOS tests: starts a program as a DOS BBS does and
 * writes its exit code, which DOSBox cannot hand to its own caller, into a
 * file.
 *   RUNEXIT CODEFILE[,ERRFILE] PROGRAM [ARGUMENTS...]
 * With ERRFILE the program's standard error goes to that file, which a DOS
 * command line cannot redirect.
 * The program is started with DOS 4B00h and a plain command tail, as a
 * real-mode host starts it (a DJGPP spawn would pass a "!proxy" tail). */
#include <fcntl.h>
#include <unistd.h>
#include <dpmi.h>
#include <go32.h>
#include <stdio.h>
#include <string.h>
#include <sys/movedata.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    char tail[128];
    size_t length = 0;
    /* The arguments as a DOS command line again: one with a space quoted. */
    for (int i = 3; i < argc; ++i) {
        size_t n = strlen(argv[i]);
        int quoted = strchr(argv[i], ' ') != NULL;
        if (length + n + 1 + 2 * quoted > 126)
            return 2;
        tail[1 + length++] = ' ';
        if (quoted)
            tail[1 + length++] = '"';
        memcpy(tail + 1 + length, argv[i], n);
        length += n;
        if (quoted)
            tail[1 + length++] = '"';
    }
    tail[0] = (char)length;
    char* errors = strchr(argv[1], ',');
    if (errors) {
        *errors++ = '\0';
        int fd = open(errors, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
        if (fd < 0 || dup2(fd, 2) < 0)
            return 3;
        close(fd);
    }
    tail[1 + length] = '\r';

    /* In the transfer buffer: the name at 0, the tail at 128, the parameter
     * block at 256 (the environment, the tail, no FCBs), the environment
     * from 512 on a paragraph: DOS cannot copy this program's own, whose
     * PSP holds a selector for it under DPMI. */
    unsigned long tb = __tb & 0xFFFFF;
    unsigned short segment = (unsigned short)(tb >> 4), offset = (unsigned short)(tb & 15);
    unsigned long env = (tb + 512 + 15) & ~15UL;
    unsigned long at = env;
    for (char** e = environ; *e; ++e) {
        size_t n = strlen(*e) + 1;
        if (at + n + 1 >= tb + 8192)
            break;
        dosmemput(*e, n, at);
        at += n;
    }
    dosmemput("", 1, at);
    dosmemput(argv[2], strlen(argv[2]) + 1, tb);
    dosmemput(tail, length + 2, tb + 128);
    unsigned short block[7] = {(unsigned short)(env >> 4), (unsigned short)(offset + 128), segment, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    dosmemput(block, sizeof block, tb + 256);
    __dpmi_regs r;
    memset(&r, 0, sizeof r);
    r.x.ax = 0x4B00;
    r.x.ds = segment;
    r.x.dx = offset;
    r.x.es = segment;
    r.x.bx = (unsigned short)(offset + 256);
    __dpmi_int(0x21, &r);
    int code = -1;
    if (!(r.x.flags & 1)) {
        memset(&r, 0, sizeof r);
        r.x.ax = 0x4D00;
        __dpmi_int(0x21, &r);
        code = r.h.al;
    }
    FILE* out = fopen(argv[1], "w");
    if (!out)
        return 3;
    fprintf(out, "%d\n", code);
    fclose(out);
    return 0;
}
