/* Preloaded into a program for the start-and-stop benchmark's baseline: the
 * same work with every sync to disk made a no-op, so the difference is the
 * time the program waits for its data to be durable. */
#include <unistd.h>

int fsync(int fd) {
    (void)fd;
    return 0;
}

int fdatasync(int fd) {
    (void)fd;
    return 0;
}

int syncfs(int fd) {
    (void)fd;
    return 0;
}
