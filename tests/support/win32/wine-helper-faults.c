/* Helpers that go wrong, for the tests of the program's side of the helper's protocol. Built once
 * for each fault:
 *   MUTE   announces itself, then reads every request and answers none
 *   FLOOD  announces itself, then writes without end and never a newline
 *   DIES   ends at once, saying nothing */
#include <stdio.h>
#include <string.h>

int main(void)
{
#if defined(DIES)
    return 3;
#else
    fputs("ready\n", stdout);
    fflush(stdout);
#if defined(FLOOD)
    {
        static char block[65536];
        memset(block, 'x', sizeof block);
        while (fwrite(block, 1, sizeof block, stdout) == sizeof block)
            fflush(stdout);
    }
#else
    {
        char line[4096];
        while (fgets(line, sizeof line, stdin))
            ;
    }
#endif
    return 0;
#endif
}
