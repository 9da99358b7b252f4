/* Starts a program and watches the X display for its window: prints the milliseconds from the start
 * to the window's mapping and to its first drawn content (more than two colours in the window: a
 * blank or half-blank window shows at most two), then keeps the program running until its own
 * standard input closes, and ends it.
 *
 *   paint-probe TITLE program [args...]      (environment and DISPLAY are inherited)
 *
 * Output: "pid N", then "mapped MS painted MS" (or "timeout"). One process watches the whole start
 * through X damage events, so the figures carry no cost of polling with new processes. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

static const int kTimeoutMs = 30000;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int has_title(Display* display, Window window, const char* title) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom names[2] = {XInternAtom(display, "_NET_WM_NAME", False), XA_WM_NAME};
  for (int i = 0; i < 2; i++) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = NULL;
    if (XGetWindowProperty(display, window, names[i], 0, 1024, False, i == 0 ? utf8 : AnyPropertyType, &type, &format,
                           &count, &after, &value) == Success && value) {
      int same = strcmp((const char*)value, title) == 0;
      XFree(value);
      if (same) return 1;
    }
  }
  return 0;
}

/* More than two distinct pixel values anywhere in the window. */
static int drawn(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long seen[2];
  int distinct = 0, found = 0;
  for (int y = 0; y < image->height && !found; y++) {
    for (int x = 0; x < image->width; x++) {
      unsigned long pixel = XGetPixel(image, x, y);
      if (distinct > 0 && pixel == seen[0]) continue;
      if (distinct > 1 && pixel == seen[1]) continue;
      if (distinct == 2) {
        found = 1;
        break;
      }
      seen[distinct++] = pixel;
    }
  }
  XDestroyImage(image);
  return found;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
  (void)display, (void)error;
  return 0;  // a window may vanish between its event and our request
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: paint-probe TITLE program [args...]\n");
    return 2;
  }
  const char* title = argv[1];
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "paint-probe: no display\n");
    return 2;
  }
  int damage_event, damage_error;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    fprintf(stderr, "paint-probe: the display has no DAMAGE extension\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    close(ConnectionNumber(display));
    int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, STDIN_FILENO), dup2(quiet, STDOUT_FILENO), dup2(quiet, STDERR_FILENO);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  printf("pid %d\n", (int)child);
  fflush(stdout);

  Window window = None;
  double mapped = -1, painted = -1;
  int dirty = 0;
  while (painted < 0 && now_ms() - start < kTimeoutMs) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && window == None && has_title(display, event.xmap.window, title)) {
        mapped = now_ms() - start;
        window = event.xmap.window;
        XDamageCreate(display, window, XDamageReportNonEmpty);
        dirty = 1;
      } else if (event.type == damage_event + XDamageNotify) {
        XDamageSubtract(display, ((XDamageNotifyEvent*)&event)->damage, None, None);
        dirty = 1;
      }
    }
    if (dirty && window != None) {
      dirty = 0;
      if (drawn(display, window)) painted = now_ms() - start;
      continue;
    }
    struct pollfd x = {ConnectionNumber(display), POLLIN, 0};
    poll(&x, 1, 100);
  }
  if (painted >= 0)
    printf("mapped %.1f painted %.1f\n", mapped, painted);
  else
    printf("timeout\n");
  fflush(stdout);
  XCloseDisplay(display);

  // Kept running for the memory reading until the caller closes our input.
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  kill(child, SIGTERM);
  for (int i = 0; i < 300; i++) {
    if (waitpid(child, NULL, WNOHANG) == child) return 0;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  return 0;
}
