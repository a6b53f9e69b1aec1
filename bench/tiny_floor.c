/* statdoor-tiny-floor: the floor of a door's start. Reads the file it is
   given and writes its bytes to standard output in one write, then ends:
   what any program that draws the same first screen must at least do. */
#include <fcntl.h>
#include <unistd.h>

static char bytes[65536];

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    int fd = open(argv[1], O_RDONLY);
    ssize_t n = fd < 0 ? -1 : read(fd, bytes, sizeof bytes);
    if (n <= 0)
        return 1;
    return write(1, bytes, (size_t)n) == n ? 0 : 1;
}
