// Stands in for a program of the installed system (its shell or its loader)
// and reports what it was given: its arguments, its standard input, the
// descriptors it inherited and whether it runs in the new root. With
// ROOT_PROBE_SIGNAL set it then kills itself with that signal.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    printf("argv:");
    for (int i = 0; i < argc; ++i)
        printf("%s%s", i ? "|" : "", argv[i]);
    char byte;
    printf("\nstdin read: %zd\n", read(STDIN_FILENO, &byte, 1));
    printf("open above 2:");
    for (int fd = 3; fd < 16; ++fd)
        if (fcntl(fd, F_GETFD) >= 0)
            printf(" %d", fd);
    printf("\nin new root: %s\n", access("/probe-root-marker", F_OK) == 0 ? "yes" : "no");
    fflush(stdout);
    fprintf(stderr, "on standard error\n");
    if (const char* signalNumber = getenv("ROOT_PROBE_SIGNAL"))
        raise(atoi(signalNumber));
    return 3;
}
