/* Starts a program and watches the X display for its 640 x 480 window: when it
 * is mapped, and when its content first equals a reference picture.
 *
 *   frame_watch capture OUT [--settle-ms N] -- program [args]
 *       waits for the window, lets it settle (default 2000 ms), writes what it
 *       shows to OUT (640 * 480 pixels, 4 bytes each, 0x00RRGGBB), ends it.
 *   frame_watch time REF [--keep] [--timeout-ms N] -- program [args]
 *       prints "pid P", "mapped MS" and "frame MS", milliseconds from just
 *       before the program was started to the window's mapping and to the
 *       first moment its content equals REF. Then ends the program with
 *       SIGTERM, or with --keep waits until it ends by itself (the caller ends
 *       it) and prints "exit STATUS".
 *
 * The content is read from the screen with XShmGetImage every 2 ms once the window is mapped,
 * so "frame" is when the picture is really on the X server, at most 2 ms (plus
 * one read) after it got there. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kWidth = 640, kHeight = 480, kPixels = kWidth * kHeight, kPollMs = 2 };

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static pid_t start(char** argv) {
  pid_t pid = fork();
  if (pid == 0) {
    /* The program's own complaints (ALSA's, on a machine without sound) are
     * not wanted among the figures. */
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    execvp(argv[0], argv);
    perror(argv[0]);
    _exit(127);
  }
  return pid;
}

static int child_gone(pid_t pid, int* status) { return waitpid(pid, status, WNOHANG) == pid; }

/* Follows the program's window through the pending events: a 640 x 480 child
 * of the root that is mapped becomes the window, and one that goes away stops
 * being it (SDL re-creates its window when a GL renderer needs another
 * visual). */
static void follow_window(Display* d, Window* w) {
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, e.xmap.window, &a) && a.width == kWidth && a.height == kHeight) {
        *w = e.xmap.window;
      }
    } else if ((e.type == UnmapNotify && e.xunmap.window == *w) ||
               (e.type == DestroyNotify && e.xdestroywindow.window == *w)) {
      *w = 0;
    }
  }
}

/* Waits for the window to be mapped; 0 when the program ended or the time ran
 * out first. */
static Window wait_for_window(Display* d, pid_t pid, double deadline) {
  int status;
  Window w = 0;
  while (now_ms() < deadline) {
    follow_window(d, &w);
    if (w != 0) return w;
    if (child_gone(pid, &status)) return 0;
    sleep_ms(1);
  }
  return 0;
}

typedef struct {
  XImage* image;
  XShmSegmentInfo shm;
} Grab;

static int grab_open(Display* d, Grab* g) {
  int screen = DefaultScreen(d);
  g->image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, NULL,
                             &g->shm, kWidth, kHeight);
  if (g->image == NULL || g->image->bits_per_pixel != 32) return 0;
  g->shm.shmid = shmget(IPC_PRIVATE, (size_t)g->image->bytes_per_line * kHeight, IPC_CREAT | 0600);
  if (g->shm.shmid < 0) return 0;
  g->shm.shmaddr = g->image->data = shmat(g->shm.shmid, NULL, 0);
  g->shm.readOnly = False;
  XShmAttach(d, &g->shm);
  XSync(d, False);
  shmctl(g->shm.shmid, IPC_RMID, NULL);
  return 1;
}

/* Reads the window's place on the screen into `out` (0x00RRGGBB); 0 when it
 * cannot be read. The root is read, not the window, as the window's visual
 * may differ from the screen's (a GL renderer picks its own). */
static int grab(Display* d, Grab* g, Window w, uint32_t* out) {
  int x = 0, y = 0;
  Window child;
  if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child) ||
      !XShmGetImage(d, DefaultRootWindow(d), g->image, x, y, AllPlanes)) {
    return 0;
  }
  for (int y = 0; y < kHeight; ++y) {
    const uint32_t* row = (const uint32_t*)(g->image->data + (size_t)y * g->image->bytes_per_line);
    for (int x = 0; x < kWidth; ++x) out[y * kWidth + x] = row[x] & 0xFFFFFFu;
  }
  return 1;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static void end(pid_t pid) {
  int status;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500 && !child_gone(pid, &status); ++i) sleep_ms(10);
  if (kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: frame_watch capture OUT|time REF [options] -- program [args]\n");
    return 2;
  }
  int capture = strcmp(argv[1], "capture") == 0;
  const char* file = argv[2];
  int settle_ms = 2000, timeout_ms = 10000, keep = 0, i = 3;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (strcmp(argv[i], "--settle-ms") == 0 && i + 1 < argc)
      settle_ms = atoi(argv[++i]);
    else if (strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc)
      timeout_ms = atoi(argv[++i]);
    else if (strcmp(argv[i], "--keep") == 0)
      keep = 1;
  }
  if (i + 1 >= argc) return 2;
  char** program = argv + i + 1;

  static uint32_t reference[kPixels], shown[kPixels];
  if (!capture) {
    FILE* f = fopen(file, "rb");
    if (f == NULL || fread(reference, sizeof reference, 1, f) != 1) {
      fprintf(stderr, "frame_watch: cannot read %s\n", file);
      return 2;
    }
    fclose(f);
  }
  Display* d = XOpenDisplay(NULL);
  Grab g;
  if (d == NULL || !XShmQueryExtension(d) || !grab_open(d, &g)) {
    fprintf(stderr, "frame_watch: no X display with MIT-SHM and a 32-bit visual\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);

  double t0 = now_ms();
  pid_t pid = start(program);
  printf("pid %d\n", (int)pid);
  fflush(stdout);
  Window w = wait_for_window(d, pid, t0 + timeout_ms);
  if (w == 0) {
    fprintf(stderr, "frame_watch: no window\n");
    end(pid);
    return 1;
  }
  printf("mapped %.1f\n", now_ms() - t0);
  fflush(stdout);
  int result = 1;
  if (capture) {
    sleep_ms(settle_ms);
    follow_window(d, &w);
    FILE* f = fopen(file, "wb");
    if (w != 0 && grab(d, &g, w, shown) && f != NULL && fwrite(shown, sizeof shown, 1, f) == 1)
      result = 0;
    if (f != NULL) fclose(f);
  } else {
    int status;
    while (now_ms() < t0 + timeout_ms && !child_gone(pid, &status)) {
      follow_window(d, &w);
      if (w != 0 && grab(d, &g, w, shown) && memcmp(shown, reference, sizeof shown) == 0) {
        printf("frame %.1f\n", now_ms() - t0);
        result = 0;
        break;
      }
      sleep_ms(kPollMs);
    }
    if (result != 0) fprintf(stderr, "frame_watch: the reference never showed\n");
  }
  fflush(stdout);
  if (keep && result == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  } else {
    end(pid);
  }
  XShmDetach(d, &g.shm);
  shmdt(g.shm.shmaddr);
  XCloseDisplay(d);
  return result;
}
