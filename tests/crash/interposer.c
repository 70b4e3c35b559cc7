// Loaded with LD_PRELOAD into a generation: counts the C library calls that touch a file, a
// folder or a lock, and makes the process die right after the Nth, as kill -9 would.
//
// CRASH_AT=N     die (SIGKILL: no handler, no clean-up) right after call N; 0 or unset: never
// CRASH_TRACE=F  append one line per counted call to F: its number, name, path and result
// CRASH_SKIP_FLUSHES=1  fsync, fdatasync and sync_file_range succeed without asking the disk:
//                a killed process loses nothing that the system holds in memory, so this only
//                saves time, and the power-loss model below says what a flush would keep
// CRASH_MODEL=D  keep the model of what a power loss would leave in folder D: at start every
//                file and folder under CRASH_ROOT=R, then at each fsync or fdatasync the file's
//                bytes and protections, or the folder's names, as they are at that moment
// CRASH_REFUSE=NAME  the counted call NAME (fchmod, say) fails with EPERM without being made,
//                as a file system that cannot store what it asks refuses it
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

static long crash_at;
static const char* refused_call;
static long calls;
static int trace_fd = -1;
static const char* model_folder;
static int busy; // inside this library's own work: nothing is counted
static int skip_flushes;

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int real_open(const char* path, int flags, mode_t mode) {
    static __typeof__(&open) call;
    if (!call) {
        call = REAL(open);
    }
    return call(path, flags, mode);
}

static void write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n <= 0) {
            return;
        }
        bytes += n;
        size -= (size_t)n;
    }
}

static void write_file(const char* path, const char* bytes, size_t size) {
    const int fd = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        write_all(fd, bytes, size);
        close(fd);
    }
}

// The model's record of a file: "f<inode>" holds its bytes, "f<inode>.meta" its mode, owner
// and group, "f<inode>.x/" its extended attributes (the ACL among them), one file each.
static void record_file(int fd, const struct stat* st) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/f%lu", model_folder, (unsigned long)st->st_ino);
    const int out = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        return;
    }
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0) {
            break;
        }
        write_all(out, buffer, (size_t)got);
        offset += got;
    }
    close(out);
    char meta[128];
    const int length = snprintf(meta, sizeof meta, "%o %u %u\n", (unsigned)st->st_mode & 07777,
                                (unsigned)st->st_uid, (unsigned)st->st_gid);
    snprintf(path, sizeof path, "%s/f%lu.meta", model_folder, (unsigned long)st->st_ino);
    write_file(path, meta, (size_t)length);
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s/f%lu.x", model_folder, (unsigned long)st->st_ino);
    DIR* old = opendir(folder);
    if (old) {
        for (struct dirent* entry; (entry = readdir(old));) {
            if (entry->d_name[0] != '.') {
                unlinkat(dirfd(old), entry->d_name, 0);
            }
        }
        closedir(old);
    }
    mkdir(folder, 0700);
    char names[4096];
    const ssize_t names_length = flistxattr(fd, names, sizeof names);
    for (ssize_t at = 0; at < names_length; at += (ssize_t)strlen(names + at) + 1) {
        char value[4096];
        const ssize_t value_length = fgetxattr(fd, names + at, value, sizeof value);
        if (value_length >= 0) {
            char attribute_path[sizeof folder + sizeof names + 1];
            snprintf(attribute_path, sizeof attribute_path, "%s/%s", folder, names + at);
            write_file(attribute_path, value, (size_t)value_length);
        }
    }
}

// The model's record of a folder: "d<inode>" lists its names, one line each: the inode, a
// kind (d for a folder, f for a file) and the name.
static void record_folder(int fd, const struct stat* st) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? fdopendir(copy) : NULL;
    if (!dir) {
        return;
    }
    rewinddir(dir);
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/d%lu", model_folder, (unsigned long)st->st_ino);
    const int out = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (struct dirent* entry; out >= 0 && (entry = readdir(dir));) {
        struct stat entry_st;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0 ||
            fstatat(dirfd(dir), entry->d_name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISDIR(entry_st.st_mode) || S_ISREG(entry_st.st_mode))) {
            continue;
        }
        char line[PATH_MAX + 64];
        const int length =
            snprintf(line, sizeof line, "%lu %c %s\n", (unsigned long)entry_st.st_ino,
                     S_ISDIR(entry_st.st_mode) ? 'd' : 'f', entry->d_name);
        write_all(out, line, (size_t)length);
    }
    if (out >= 0) {
        close(out);
    }
    closedir(dir);
}

static void record(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        record_folder(fd, &st);
    } else if (S_ISREG(st.st_mode)) {
        record_file(fd, &st);
    }
}

// Everything under `path`, as it is at the start: all of it counts as already on the disk.
static void record_tree(const char* path) {
    const int fd = real_open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        record_folder(fd, &st);
        DIR* dir = opendir(path);
        for (struct dirent* entry; dir && (entry = readdir(dir));) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                char inner[PATH_MAX];
                snprintf(inner, sizeof inner, "%s/%s", path, entry->d_name);
                record_tree(inner);
            }
        }
        if (dir) {
            closedir(dir);
        }
    } else if (S_ISREG(st.st_mode)) {
        record_file(fd, &st);
    }
    close(fd);
}

__attribute__((constructor)) static void start(void) {
    busy = 1;
    const char* at = getenv("CRASH_AT");
    crash_at = at ? atol(at) : 0;
    refused_call = getenv("CRASH_REFUSE");
    const char* skip = getenv("CRASH_SKIP_FLUSHES");
    skip_flushes = skip && strcmp(skip, "1") == 0;
    const char* trace = getenv("CRASH_TRACE");
    if (trace && *trace) {
        trace_fd = real_open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    model_folder = getenv("CRASH_MODEL");
    if (model_folder && !*model_folder) {
        model_folder = NULL;
    }
    const char* root = getenv("CRASH_ROOT");
    if (model_folder && root) {
        char path[PATH_MAX];
        snprintf(path, sizeof path, "%s/root", model_folder);
        struct stat st;
        if (stat(root, &st) == 0) {
            char line[64];
            write_file(path, line,
                       (size_t)snprintf(line, sizeof line, "%lu\n", (unsigned long)st.st_ino));
        }
        record_tree(root);
    }
    busy = 0;
}

static const char* name_of_fd(int fd, char* buffer, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, buffer, size - 1);
    buffer[length > 0 ? length : 0] = '\0';
    return buffer;
}

// Counts a call that has just returned `result`, and dies there when it is the chosen one.
static void counted(const char* call, const char* path, const char* path2, int fd, long result) {
    if (busy) {
        return;
    }
    ++calls;
    if (trace_fd >= 0) {
        busy = 1;
        char fd_name[PATH_MAX] = "";
        if (fd >= 0) {
            name_of_fd(fd, fd_name, sizeof fd_name);
        }
        dprintf(trace_fd, "%ld %s %s%s%s -> %ld\n", calls, call, path ? path : fd_name,
                path2 ? " " : "", path2 ? path2 : "", result);
        busy = 0;
    }
    if (calls == crash_at) {
        raise(SIGKILL);
    }
}

// Each call below is the C library's own, counted once it returns. Calls on standard input,
// output and error are not the file layer's and are not counted.

static int open_common(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
    int result;
    if (dirfd == AT_FDCWD && strcmp(name, "open") == 0) {
        result = real_open(path, flags, mode);
    } else {
        static __typeof__(&openat) call;
        if (!call) {
            call = REAL(openat);
        }
        result = call(dirfd, path, flags, mode);
    }
    const int saved = errno;
    counted(name, path, NULL, -1, result);
    errno = saved;
    return result;
}

#define MODE_ARGUMENT(flags, last)                                                                 \
    mode_t mode = 0;                                                                               \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                                                         \
        va_list arguments;                                                                         \
        va_start(arguments, last);                                                                 \
        mode = va_arg(arguments, mode_t);                                                          \
        va_end(arguments);                                                                         \
    }

int open(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return open_common("open", AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return open_common("open", AT_FDCWD, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return open_common("openat", dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return open_common("openat", dirfd, path, flags, mode);
}

// A call passed on to the C library's own, counted when `counts` holds: by `fd`, or by its
// paths where `fd` is -1.
#define COUNTED_CALL(type, name, parameters, arguments, counts, fd, path, path2)                   \
    type name parameters {                                                                         \
        static __typeof__(&name) call;                                                             \
        if (!call) {                                                                               \
            call = REAL(name);                                                                     \
        }                                                                                          \
        const int refused = (counts) && refused_call && strcmp(refused_call, #name) == 0;          \
        const type result = refused ? (type)-1 : call arguments;                                   \
        if (refused) {                                                                             \
            errno = EPERM;                                                                         \
        }                                                                                          \
        const int saved = errno;                                                                   \
        if (counts) {                                                                              \
            counted(#name, path, path2, fd, (long)result);                                         \
        }                                                                                          \
        errno = saved;                                                                             \
        return result;                                                                             \
    }

// Calls on a file descriptor; those on the standard streams are not counted.
#define FD_CALL(type, name, parameters, arguments, fd)                                             \
    COUNTED_CALL(type, name, parameters, arguments, (fd) > 2, fd, NULL, NULL)

#define PATH_CALL(type, name, parameters, arguments, path, path2)                                  \
    COUNTED_CALL(type, name, parameters, arguments, 1, -1, path, path2)

// A name given by fd is looked up before the call closes it.
int close(int fd) {
    static __typeof__(&close) call;
    if (!call) {
        call = REAL(close);
    }
    char name[PATH_MAX] = "";
    if (fd > 2 && !busy && trace_fd >= 0) {
        name_of_fd(fd, name, sizeof name);
    }
    const int result = call(fd);
    const int saved = errno;
    if (fd > 2) {
        counted("close", name, NULL, -1, result);
    }
    errno = saved;
    return result;
}

// fsync and fdatasync: once they succeed, what the file or folder holds is on the disk.
#define SYNC_CALL(name)                                                                            \
    int name(int fd) {                                                                             \
        static __typeof__(&name) call;                                                             \
        if (!call) {                                                                               \
            call = REAL(name);                                                                     \
        }                                                                                          \
        const int result = skip_flushes ? 0 : call(fd);                                            \
        const int saved = errno;                                                                   \
        if (result == 0 && model_folder && !busy) {                                                \
            busy = 1;                                                                              \
            record(fd);                                                                            \
            busy = 0;                                                                              \
        }                                                                                          \
        counted(#name, NULL, NULL, fd, result);                                                    \
        errno = saved;                                                                             \
        return result;                                                                             \
    }
SYNC_CALL(fsync)
SYNC_CALL(fdatasync)

FD_CALL(ssize_t, write, (int fd, const void* bytes, size_t size), (fd, bytes, size), fd)
FD_CALL(ssize_t, pwrite, (int fd, const void* bytes, size_t size, off_t at), (fd, bytes, size, at),
        fd)
FD_CALL(ssize_t, pwrite64, (int fd, const void* bytes, size_t size, off64_t at),
        (fd, bytes, size, at), fd)
FD_CALL(int, ftruncate, (int fd, off_t length), (fd, length), fd)
FD_CALL(int, ftruncate64, (int fd, off64_t length), (fd, length), fd)
int sync_file_range(int fd, off64_t at, off64_t size, unsigned int flags) {
    static __typeof__(&sync_file_range) call;
    if (!call) {
        call = REAL(sync_file_range);
    }
    const int result = skip_flushes ? 0 : call(fd, at, size, flags);
    const int saved = errno;
    counted("sync_file_range", NULL, NULL, fd, result);
    errno = saved;
    return result;
}
FD_CALL(int, fallocate, (int fd, int mode, off_t at, off_t size), (fd, mode, at, size), fd)
FD_CALL(int, flock, (int fd, int operation), (fd, operation), fd)
FD_CALL(int, fchmod, (int fd, mode_t mode), (fd, mode), fd)
FD_CALL(int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group), fd)
FD_CALL(int, fsetxattr, (int fd, const char* name, const void* value, size_t size, int flags),
        (fd, name, value, size, flags), fd)
FD_CALL(int, fremovexattr, (int fd, const char* name), (fd, name), fd)

PATH_CALL(int, setxattr,
          (const char* path, const char* name, const void* value, size_t size, int flags),
          (path, name, value, size, flags), path, name)
PATH_CALL(int, removexattr, (const char* path, const char* name), (path, name), path, name)
PATH_CALL(int, link, (const char* from, const char* to), (from, to), from, to)
PATH_CALL(int, linkat, (int from_dir, const char* from, int to_dir, const char* to, int flags),
          (from_dir, from, to_dir, to, flags), from, to)
PATH_CALL(int, rename, (const char* from, const char* to), (from, to), from, to)
PATH_CALL(int, renameat, (int from_dir, const char* from, int to_dir, const char* to),
          (from_dir, from, to_dir, to), from, to)
PATH_CALL(int, renameat2,
          (int from_dir, const char* from, int to_dir, const char* to, unsigned int flags),
          (from_dir, from, to_dir, to, flags), from, to)
PATH_CALL(int, unlink, (const char* path), (path), path, NULL)
PATH_CALL(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags), path, NULL)
PATH_CALL(int, mkdir, (const char* path, mode_t mode), (path, mode), path, NULL)
PATH_CALL(int, rmdir, (const char* path), (path), path, NULL)
PATH_CALL(int, chmod, (const char* path, mode_t mode), (path, mode), path, NULL)
PATH_CALL(int, chown, (const char* path, uid_t owner, gid_t group), (path, owner, group), path,
          NULL)
