/* Modem lines for pseudo-terminals, for the Wine test run only (LD_PRELOAD by tests/wine/wine-run;
 * never linked into a product). A pseudo-terminal has no modem lines, and Wine then fails
 * WaitCommEvent (it polls the interrupt counters and the line state) and the DTR and RTS
 * switches. On a pty slave this library answers those requests as a plain cable would: DTR
 * and RTS as last set, CTS, DSR and DCD on, no interrupts counted. Everything else goes to
 * the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

/* Unix98 pty slaves: majors 136 to 143. */
static int is_pty_slave(int fd, dev_t* dev) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    const unsigned m = major(st.st_rdev);
    if (m < 136 || m > 143)
        return 0;
    *dev = st.st_rdev;
    return 1;
}

/* The remembered DTR and RTS, per device. */
enum { kSlots = 64 };
static struct {
    dev_t dev;
    int used;
    int lines;
} slots[kSlots];
static pthread_mutex_t slots_lock = PTHREAD_MUTEX_INITIALIZER;

static int* lines_of(dev_t dev) {
    int free_slot = -1;
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].used && slots[i].dev == dev)
            return &slots[i].lines;
        if (!slots[i].used && free_slot < 0)
            free_slot = i;
    }
    if (free_slot < 0)
        free_slot = (int)(dev % kSlots);
    slots[free_slot].used = 1;
    slots[free_slot].dev = dev;
    slots[free_slot].lines = TIOCM_DTR | TIOCM_RTS;
    return &slots[free_slot].lines;
}

static const int kAlwaysOn = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;

/* 1 when the request was answered here (result in *rc), 0 to pass it on. */
static int modem_request(int fd, unsigned long request, void* arg, int* rc) {
    dev_t dev;
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC &&
        request != TIOCGICOUNT && request != TIOCMIWAIT)
        return 0;
    if (!is_pty_slave(fd, &dev))
        return 0;
    if (request == TIOCMIWAIT) {
        /* The lines never change: a wait for them would never end. */
        errno = EINVAL;
        *rc = -1;
        return 1;
    }
    if (arg == NULL) {
        errno = EFAULT;
        *rc = -1;
        return 1;
    }
    if (request == TIOCGICOUNT) {
        memset(arg, 0, sizeof(struct serial_icounter_struct));
        *rc = 0;
        return 1;
    }
    pthread_mutex_lock(&slots_lock);
    int* lines = lines_of(dev);
    const int bits = *(int*)arg & (TIOCM_DTR | TIOCM_RTS);
    switch (request) {
        case TIOCMGET:
            *(int*)arg = *lines | kAlwaysOn;
            break;
        case TIOCMSET:
            *lines = bits;
            break;
        case TIOCMBIS:
            *lines |= bits;
            break;
        default: /* TIOCMBIC */
            *lines &= ~bits;
            break;
    }
    pthread_mutex_unlock(&slots_lock);
    *rc = 0;
    return 1;
}

static int pass_on(const char* name, int fd, unsigned long request, void* arg) {
    ioctl_fn next = (ioctl_fn)dlsym(RTLD_NEXT, name);
    if (next == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, arg);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    int rc = 0;
    if (modem_request(fd, request, arg, &rc))
        return rc;
    return pass_on("ioctl", fd, request, arg);
}

#if defined(__i386__)
/* 32-bit programs built with a 64-bit time_t call this name instead of ioctl. */
int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    int rc = 0;
    if (modem_request(fd, request, arg, &rc))
        return rc;
    return pass_on("__ioctl_time64", fd, request, arg);
}
#endif
