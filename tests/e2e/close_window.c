/* Finds the game's top-level window on an X display and, by default, sends it
 * the standard close request: a WM_PROTOCOLS client message carrying
 * WM_DELETE_WINDOW, which is what a window manager sends when the user clicks
 * the close box. Without a window manager this is the only clean way to close
 * the window from outside (destroying it instead kills the client with an X
 * error).
 *
 * The end-to-end tests also use it to count the matching windows and to find
 * where the window's client area sits on the screen. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kExitOk = 0, kExitNotFound = 1, kExitUsage = 2, kExitNoDisplay = 3 };
enum { kMaxFound = 64 };

static const char* const kDefaultTitle = "ジャンケン";

static void PrintUsage(FILE* out) {
  fprintf(out,
          "Usage: close_window [--close | --count | --geometry] [--title TITLE]\n"
          "\n"
          "Finds the top-level windows titled TITLE (default \"%s\"), by _NET_WM_NAME\n"
          "or WM_NAME, on the display named by $DISPLAY.\n"
          "\n"
          "  --close     (default) send WM_PROTOCOLS/WM_DELETE_WINDOW to the first match\n"
          "              and print \"sent SECONDS\", the CLOCK_MONOTONIC time after the\n"
          "              request reached the server\n"
          "  --count     print the number of matching windows (exit 0 even when 0)\n"
          "  --geometry  print \"X Y WIDTH HEIGHT\" of the first match's client area in\n"
          "              root-window coordinates\n"
          "  --help      show this help\n"
          "\n"
          "Exit codes: 0 done, 1 no matching window, 2 bad usage, 3 cannot open the display.\n",
          kDefaultTitle);
}

/* True when the window's _NET_WM_NAME (UTF-8) or WM_NAME equals title. */
static int HasTitle(Display* display, Window window, Atom net_wm_name, Atom utf8_string,
                    const char* title) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = NULL;
  int match = 0;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8_string, &type, &format,
                         &count, &after, &data) == Success &&
      data != NULL) {
    match = type == utf8_string && format == 8 && count == strlen(title) &&
            memcmp(data, title, count) == 0;
    XFree(data);
    if (match) return 1;
  }

  XTextProperty text;
  if (XGetWMName(display, window, &text) && text.value != NULL) {
    char** list = NULL;
    int items = 0;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &items) >= Success && list != NULL) {
      match = items > 0 && strcmp(list[0], title) == 0;
      XFreeStringList(list);
    }
    XFree(text.value);
  }
  return match;
}

/* Walks the whole window tree, so that a reparenting window manager, if any,
 * does not hide the client window. */
static void FindWindows(Display* display, Window window, Atom net_wm_name, Atom utf8_string,
                        const char* title, Window* found, int* found_count) {
  if (*found_count < kMaxFound && HasTitle(display, window, net_wm_name, utf8_string, title)) {
    found[(*found_count)++] = window;
  }
  Window root_return, parent_return;
  Window* children = NULL;
  unsigned int child_count = 0;
  if (!XQueryTree(display, window, &root_return, &parent_return, &children, &child_count)) return;
  for (unsigned int i = 0; i < child_count; ++i) {
    FindWindows(display, children[i], net_wm_name, utf8_string, title, found, found_count);
  }
  if (children != NULL) XFree(children);
}

/* A window that vanishes while we look at it is not an error worth dying for. */
static int IgnoreXError(Display* display, XErrorEvent* event) {
  (void)display;
  (void)event;
  return 0;
}

int main(int argc, char** argv) {
  enum { kClose, kCount, kGeometry } mode = kClose;
  const char* title = kDefaultTitle;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      PrintUsage(stdout);
      return kExitOk;
    } else if (strcmp(argv[i], "--close") == 0) {
      mode = kClose;
    } else if (strcmp(argv[i], "--count") == 0) {
      mode = kCount;
    } else if (strcmp(argv[i], "--geometry") == 0) {
      mode = kGeometry;
    } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else {
      fprintf(stderr, "close_window: unknown argument '%s' (see --help)\n", argv[i]);
      return kExitUsage;
    }
  }

  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    const char* name = getenv("DISPLAY");
    fprintf(stderr, "close_window: cannot open display '%s'\n", name ? name : "");
    return kExitNoDisplay;
  }
  XSetErrorHandler(IgnoreXError);

  Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
  Window found[kMaxFound];
  int found_count = 0;
  Window root = DefaultRootWindow(display);
  FindWindows(display, root, net_wm_name, utf8_string, title, found, &found_count);

  if (mode == kCount) {
    printf("%d\n", found_count);
    XCloseDisplay(display);
    return kExitOk;
  }
  if (found_count == 0) {
    fprintf(stderr, "close_window: no window titled '%s'\n", title);
    XCloseDisplay(display);
    return kExitNotFound;
  }

  if (mode == kGeometry) {
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child;
    if (!XGetWindowAttributes(display, found[0], &attributes) ||
        !XTranslateCoordinates(display, found[0], root, 0, 0, &x, &y, &child)) {
      fprintf(stderr, "close_window: the window vanished\n");
      XCloseDisplay(display);
      return kExitNotFound;
    }
    printf("%d %d %d %d\n", x, y, attributes.width, attributes.height);
    XCloseDisplay(display);
    return kExitOk;
  }

  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = found[0];
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, found[0], False, NoEventMask, &event);
  XSync(display, False);

  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  printf("sent %lld.%09ld\n", (long long)now.tv_sec, now.tv_nsec);
  XCloseDisplay(display);
  return kExitOk;
}
