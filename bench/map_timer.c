/* Times a program's start-up on an X display that has no window manager: from the moment it
 * is started to the moment its first top-level window is mapped (MapNotify on the root window),
 * then reads its resident memory and ends it.
 *
 * Usage: map_timer SETTLE_MS PROGRAM [ARGUMENT...]
 * Prints one line: "MILLISECONDS CPU_MILLISECONDS RSS_KIB": the time to the map, the time the
 * program had run on a processor by then (read as the map is seen: what a loaded machine does
 * not stretch), and its resident memory SETTLE_MS milliseconds after the map (once it has
 * drawn its window). Exit status 1 when the
 * program ends or fails to start before it maps a window, 2 on a usage or display error. */
#define _GNU_SOURCE
#include <X11/Xlib.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec * 1e3 + (double)time.tv_nsec / 1e6;
}

/* The "VmRSS:" figure of /proc/PID/status in KiB, or -1. */
static long resident_kib(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    if (status == NULL) {
        return -1;
    }
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status) != NULL) {
        if (sscanf(line, "VmRSS: %ld", &kib) == 1) {
            break;
        }
    }
    fclose(status);
    return kib;
}

/* The time the program has run on a processor, in milliseconds (the first figure of
 * /proc/PID/schedstat, in nanoseconds), or -1. */
static double processor_ms(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", (int)pid);
    FILE* stat = fopen(path, "r");
    if (stat == NULL) {
        return -1;
    }
    unsigned long long nanoseconds = 0;
    const int read = fscanf(stat, "%llu", &nanoseconds);
    fclose(stat);
    return read == 1 ? (double)nanoseconds / 1e6 : -1;
}

/* Ends the program and collects it. */
static void end_program(pid_t pid) {
    kill(pid, SIGKILL);
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
    }
}

/* Whether the program has ended (and collects it). */
static int has_ended(pid_t pid) {
    return waitpid(pid, NULL, WNOHANG) == pid;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: map_timer SETTLE_MS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const int settle_ms = atoi(argv[1]);
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "map_timer: cannot open the display\n");
        return 2;
    }
    /* Every window mapped as a child of the root: the top-level windows. The server knows
     * of the selection once the request has been answered, before the program starts. */
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);

    pid_t pid;
    const double start = now_ms();
    const int spawned = posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ);
    if (spawned != 0) {
        fprintf(stderr, "map_timer: cannot start %s: %s\n", argv[2], strerror(spawned));
        return 1;
    }

    const int connection = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display) &&
                !event.xmap.override_redirect) {
                const double mapped = now_ms();
                const double processor = processor_ms(pid);
                struct timespec settle = {settle_ms / 1000, (long)(settle_ms % 1000) * 1000000L};
                nanosleep(&settle, NULL);
                const long kib = resident_kib(pid);
                end_program(pid);
                printf("%.3f %.3f %ld\n", mapped - start, processor, kib);
                XCloseDisplay(display);
                return 0;
            }
        }
        if (has_ended(pid)) {
            fprintf(stderr, "map_timer: %s ended before it mapped a window\n", argv[2]);
            return 1;
        }
        struct pollfd wait = {connection, POLLIN, 0};
        poll(&wait, 1, 50);
    }
}
