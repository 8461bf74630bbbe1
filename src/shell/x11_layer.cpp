/*
 * Drives the X display for the shell's windows over two connections: one for requests, used by any
 * thread under a mutex, and one read only by a background event thread. A window is found by
 * polling the window manager's client list for a process id and title. It is then handed to the
 * event thread, which subscribes to its structure and focus changes and passes translated events
 * to the shell's callback. A lost server sets a flag that makes later requests return without
 * doing anything, and dropping the shell's handle stops the event thread.
 */
#include "shell/x11_layer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/stat.h>
// Xlib names its status type like ours.
#undef Status

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/threads.h"

// Shared by the shell's handle, the event thread and each find thread; `self` lets a find call get
// a shared pointer from a plain reference.
struct X11Layer {
  Display* requests = nullptr;
  // `events` is read only by event_loop, so it needs no lock.
  Display* events = nullptr;
  std::mutex mutex;  // guards `requests`
  std::mutex watch_mutex;
  // Windows queued by find threads and picked up by the event thread on its next round, within
  // about 50 ms.
  std::vector<unsigned long> to_watch;
  std::function<void(X11Event)> on_event;
  std::weak_ptr<X11Layer> self;
  std::atomic<bool> stop{false};  // the shell let go: the event thread ends
  std::atomic<bool> dead{false};  // the X server went away: no more requests
};

namespace {

// Process-wide, since the Xlib error handler is global and has no per-layer state.
std::atomic<int> grab_refusals{0};

// Errors of requests on windows that went away are expected; a refused key grab is counted, so the
// grabbing code can tell that another program holds the key.
int ignore_errors(Display*, XErrorEvent* e) {
  // Returning 0 makes Xlib go on, so the request's error never ends the process.
  if (e->error_code == BadAccess && e->request_code == 33 /* X_GrabKey */) ++grab_refusals;
  return 0;
}

// A lost X server must not end the workbench: the display is marked dead instead.
void on_io_exit(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

// XInitThreads must come before any other Xlib call to make connections usable from several
// threads, which is why each entry point calls this first.
void init_threads_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(ignore_errors);
  });
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::optional<unsigned long> cardinal(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // Reads one item; a missing property, a failed read or an empty value gives nothing.
  if (XGetWindowProperty(d, w, atom(d, name), 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) !=
          Success ||
      !data || n == 0) {
    if (data) XFree(data);
    return std::nullopt;
  }
  // Format-32 data comes back from Xlib as longs; other formats give 0.
  unsigned long value = format == 32 ? *reinterpret_cast<unsigned long*>(data) : 0;
  XFree(data);
  return value;
}

// Prefers the UTF-8 _NET_WM_NAME, up to 1024 units, and falls back to the older WM_NAME when that
// is empty or absent.
std::string text_property(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(d, w, atom(d, "_NET_WM_NAME"), 0, 1024, False, atom(d, "UTF8_STRING"), &type, &format, &n,
                         &after, &data) == Success &&
      data && n > 0) {
    text.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  if (!text.empty()) return text;
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    text = name;
    XFree(name);
  }
  return text;
}

std::vector<Window> client_windows(Display* d) {
  std::vector<Window> out;
  Window root = DefaultRootWindow(d);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, root, atom(d, "_NET_CLIENT_LIST"), 0, 4096, False, XA_WINDOW, &type, &format, &n, &after,
                         &data) == Success &&
      data && n > 0) {
    auto* list = reinterpret_cast<Window*>(data);
    out.assign(list, list + n);
  }
  if (data) XFree(data);
  // An empty _NET_CLIENT_LIST is taken as no window manager, and the fallback goes only two levels
  // down from the root.
  if (!out.empty()) return out;
  // No window manager: the top-level windows and their children.
  Window r, parent;
  Window* kids = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, root, &r, &parent, &kids, &count) && kids) {
    for (unsigned i = 0; i < count; ++i) {
      out.push_back(kids[i]);
      Window* inner = nullptr;
      unsigned int inner_count = 0;
      if (XQueryTree(d, kids[i], &r, &parent, &inner, &inner_count) && inner) {
        out.insert(out.end(), inner, inner + inner_count);
        XFree(inner);
      }
    }
    XFree(kids);
  }
  return out;
}

// Asks the window manager to add or remove one or two _NET_WM_STATE atoms by a client message to
// the root. Data slot 3 marks the request as coming from a normal application.
void send_state(Display* d, Window w, long action, const char* first, const char* second = nullptr) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(d, "_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = action;  // 0 remove, 1 add
  e.xclient.data.l[1] = static_cast<long>(atom(d, first));
  e.xclient.data.l[2] = second ? static_cast<long>(atom(d, second)) : 0;
  e.xclient.data.l[3] = 1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

// Each round adds newly queued windows, drains every pending event and then waits up to 50 ms on
// the socket, so stop and dead are checked at least that often.
void event_loop(std::shared_ptr<X11Layer> x) {
  Display* d = x->events;
  int fd = ConnectionNumber(d);
  // Keeps a window from being subscribed twice.
  std::set<unsigned long> watched;
  for (;;) {
    if (x->stop || x->dead) break;
    {
      std::lock_guard lock(x->watch_mutex);
      for (auto w : x->to_watch) {
        if (watched.insert(w).second) XSelectInput(d, w, StructureNotifyMask | FocusChangeMask);
      }
      x->to_watch.clear();
    }
    XFlush(d);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      X11Event out;
      switch (e.type) {
        case ConfigureNotify: {
          out.kind = X11Event::Configured;
          out.window = e.xconfigure.window;
          int rx = e.xconfigure.x, ry = e.xconfigure.y;
          // Real ConfigureNotify coordinates are relative to the parent, usually a frame of the
          // window manager, so they are translated to root coordinates. Synthetic ones are used as
          // sent.
          if (!e.xconfigure.send_event) {
            Window child;
            XTranslateCoordinates(d, e.xconfigure.window, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
          }
          out.x = rx;
          out.y = ry;
          out.width = e.xconfigure.width;
          out.height = e.xconfigure.height;
          break;
        }
        case FocusIn: out.kind = X11Event::Focused; out.window = e.xfocus.window; break;
        case FocusOut: out.kind = X11Event::Unfocused; out.window = e.xfocus.window; break;
        case MapNotify: out.kind = X11Event::Shown; out.window = e.xmap.window; break;
        case UnmapNotify: out.kind = X11Event::Hidden; out.window = e.xunmap.window; break;
        // Dropping a destroyed window lets a reused id be watched again; no event goes to the
        // shell for it.
        case DestroyNotify: watched.erase(e.xdestroywindow.window); continue;
        default: continue;
      }
      if (x->on_event) x->on_event(out);
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    // A poll error other than an interruption, or a hung-up or failed socket, counts as a lost
    // server.
    if ((r < 0 && errno != EINTR) || (p.revents & (POLLHUP | POLLERR))) {
      x->dead = true;
      break;
    }
  }
  // A dead connection is left unclosed.
  if (!x->dead) XCloseDisplay(d);
}

}  // namespace

int x11_grab_refusals() { return grab_refusals.load(); }

void x11_prepare() { init_threads_once(); }

bool x11_display_reachable(const std::string& display) {
  if (display.empty()) return false;
  // A local display (":N") answers on its socket; without the socket there is nothing to try, and
  // Xlib would fall back to a network lookup.
  if (display[0] == ':') {
    // ":1.0" gives the number "1" and ":0" gives "0"; the length passed is the dot's index minus
    // one, to leave out the colon.
    std::string number = display.substr(1, display.find('.') == std::string::npos ? std::string::npos : display.find('.') - 1);
    struct stat st;
    std::string socket = "/tmp/.X11-unix/X" + number;
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  }
  init_threads_once();
  Display* d = XOpenDisplay(display.c_str());
  // Opening and closing a connection is the test; a display that cannot be opened is unreachable.
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

Result<std::shared_ptr<X11Layer>> open_x11_layer(const std::string& display, std::function<void(X11Event)> on_event) {
  init_threads_once();
  auto x = std::make_shared<X11Layer>();
  // Both connections must open, so a half-opened layer is closed and reported as unusable.
  x->self = x;
  x->requests = XOpenDisplay(display.c_str());
  x->events = XOpenDisplay(display.c_str());
  if (!x->requests || !x->events) {
    if (x->requests) XCloseDisplay(x->requests);
    if (x->events) XCloseDisplay(x->events);
    return fail("The display " + display + " does not answer; windows run without the window layer.");
  }
  // Either connection losing the server marks the whole layer dead.
  XSetIOErrorExitHandler(x->requests, on_io_exit, &x->dead);
  XSetIOErrorExitHandler(x->events, on_io_exit, &x->dead);
  x->on_event = std::move(on_event);
  // The thread gets its own owning pointer, so the layer outlives the shell's handle until the
  // loop ends.
  auto started = spawn_named_thread("quelto-x11-events", [x] { event_loop(x); });
  if (!started) return fail("The window layer could not start its event thread: " + started.error());
  // The shell's handle: when it goes, the event thread ends (it keeps the layer itself alive).
  return std::shared_ptr<X11Layer>(x.get(), [x](X11Layer*) { x->stop = true; });
}

// `found` runs exactly once, on the find thread or, when none can start, on the caller's thread.
// It gets 0 when the layer is gone, stopped or dead, or when nothing matches within `limit_ms`.
void x11_find_window(X11Layer& x, pid_t pid, std::string title, std::function<void(unsigned long)> found, int limit_ms) {
  std::shared_ptr<X11Layer> layer = x.self.lock();
  if (!layer) return found(0);
  auto started = spawn_named_thread("quelto-x11-find", [layer, pid, title, found, limit_ms] {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // Scans again every 10 ms. Each scan holds the request lock only while it reads.
    while (std::chrono::steady_clock::now() < end && !layer->stop && !layer->dead) {
      unsigned long hit = 0;
      {
        std::lock_guard lock(layer->mutex);
        Display* d = layer->requests;
        for (Window w : client_windows(d)) {
          auto p = cardinal(d, w, "_NET_WM_PID");
          // A window must carry the browser's process id and exactly the expected title.
          if (!p || static_cast<pid_t>(*p) != pid) continue;
          if (text_property(d, w) == title) {
            hit = w;
            break;
          }
        }
      }
      if (hit) {
        {
          std::lock_guard lock(layer->watch_mutex);
          // Queued before `found` runs, so structure and focus events follow as soon as the event
          // thread's next round begins.
          layer->to_watch.push_back(hit);
        }
        found(hit);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    found(0);
  });
  if (!started) found(0);
}

Status x11_set_visible(X11Layer& x, unsigned long window, bool visible) {
  std::lock_guard lock(x.mutex);
  if (x.dead) return {};
  Display* d = x.requests;
  // Showing maps and raises the window; hiding withdraws it, which also asks the window manager to
  // drop it.
  if (visible) XMapRaised(d, window);
  else XWithdrawWindow(d, window, DefaultScreen(d));
  XFlush(d);
  return ok();
}

Result<bool> x11_is_visible(X11Layer& x, unsigned long window) {
  std::lock_guard lock(x.mutex);
  if (x.dead) return {};
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(x.requests, window, &attrs)) return fail("The window is gone.");
  // IsViewable needs the window and all its ancestors to be mapped.
  return attrs.map_state == IsViewable;
}

Status x11_focus(X11Layer& x, unsigned long window) {
  std::lock_guard lock(x.mutex);
  if (x.dead) return {};
  Display* d = x.requests;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
  e.xclient.format = 32;
  // The message asks the window manager to activate the window; the raise and direct focus that
  // follow cover a desktop without one.
  e.xclient.data.l[0] = 2;  // from a pager: the window manager honours it
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XRaiseWindow(d, window);
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XFlush(d);
  return ok();
}

Status x11_set_attention(X11Layer& x, unsigned long window, bool on) {
  std::lock_guard lock(x.mutex);
  if (x.dead) return {};
  send_state(x.requests, window, on ? 1 : 0, "_NET_WM_STATE_DEMANDS_ATTENTION");
  return ok();
}

Status x11_set_skip_taskbar(X11Layer& x, unsigned long window, bool skip) {
  std::lock_guard lock(x.mutex);
  if (x.dead) return {};
  send_state(x.requests, window, skip ? 1 : 0, "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER");
  return ok();
}

Status x11_set_above(X11Layer& x, unsigned long window, bool above) {
  std::lock_guard lock(x.mutex);
  if (x.dead) return {};
  send_state(x.requests, window, above ? 1 : 0, "_NET_WM_STATE_ABOVE");
  return ok();
}

Status x11_set_size_limits(X11Layer& x, unsigned long window, int min_w, int min_h, int max_w, int max_h) {
  std::lock_guard lock(x.mutex);
  if (x.dead) return {};
  Display* d = x.requests;
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  // Starts from the window's current hints, so flags it already had are kept.
  XGetWMNormalHints(d, window, hints, &supplied);
  if (min_w > 0 || min_h > 0) {
    hints->flags |= PMinSize;
    hints->min_width = min_w;
    hints->min_height = min_h;
  }
  if (max_w > 0 || max_h > 0) {
    hints->flags |= PMaxSize;
    // An unset side of the maximum becomes 32768: limits of 800 and 0 give a maximum of 800 ×
    // 32768.
    hints->max_width = max_w > 0 ? max_w : 1 << 15;
    hints->max_height = max_h > 0 ? max_h : 1 << 15;
  }
  XSetWMNormalHints(d, window, hints);
  XFree(hints);
  XFlush(d);
  return ok();
}

std::string x11_title(X11Layer& x, unsigned long window) {
  std::lock_guard lock(x.mutex);
  if (x.dead) return {};
  return text_property(x.requests, window);
}

unsigned long x11_active_window(X11Layer& x) {
  std::lock_guard lock(x.mutex);
  if (x.dead) return {};
  Display* d = x.requests;
  // A root window without _NET_ACTIVE_WINDOW gives 0.
  return cardinal(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW").value_or(0);
}

std::vector<MonitorInfo> x11_monitors(X11Layer& x) {
  std::lock_guard lock(x.mutex);
  if (x.dead) return {};
  Display* d = x.requests;
  std::vector<MonitorInfo> out;
  int count = 0;
  // True asks only for active monitors.
  XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
  for (int i = 0; monitors && i < count; ++i) {
    MonitorInfo m;
    if (char* name = XGetAtomName(d, monitors[i].name)) {
      m.name = name;
      XFree(name);
    }
    m.x = monitors[i].x;
    m.y = monitors[i].y;
    m.width = monitors[i].width;
    m.height = monitors[i].height;
    m.primary = monitors[i].primary;
    out.push_back(m);
  }
  if (monitors) XRRFreeMonitors(monitors);
  // Without any RandR monitors, the whole default screen is reported as one primary monitor named
  // "screen".
  if (out.empty()) {
    Screen* s = DefaultScreenOfDisplay(d);
    out.push_back(MonitorInfo{"screen", 0, 0, WidthOfScreen(s), HeightOfScreen(s), true});
  }
  return out;
}
