/*
 * Grabs key combinations on the root window of an X display and reports their presses and releases
 * to one handler. open_global_shortcuts opens a private connection and starts a thread that runs
 * event_loop, while register_shortcut and unregister_shortcut grab and release keys from the
 * caller's thread. One mutex guards both the Xlib calls and the grab list. The caller's handle
 * only sets closed; the thread's own reference keeps the object alive until the loop has finished
 * with the display.
 */
#include "shell/global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <vector>

#undef Status

#include "core/threads.h"
#include "shell/x11_layer.h"

struct GlobalShortcuts {
  Display* display = nullptr;
  std::mutex mutex;
  struct Grab {
    std::string shortcut;
    KeyCode code;
    unsigned int modifiers;
    bool down = false;
  };
  std::vector<Grab> grabs;
  std::function<void(const std::string&, bool)> handler;
  std::atomic<bool> closed{false};
  std::atomic<bool> dead{false};
};

namespace {

// Each grab is made once per entry here, so a shortcut still matches while LockMask, Mod2Mask or
// both are set.
constexpr unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Splits on '+' and lower-cases each part; every part before the last is a modifier and the last
// is the key. "ctrl+shift+f5" gives ControlMask|ShiftMask and key "f5", while "" or "ctrl+" fails
// as naming no key.
Result<std::pair<KeyCode, unsigned int>> parse(Display* d, const std::string& shortcut) {
  unsigned int modifiers = 0;
  std::string key;
  size_t start = 0;
  while (start <= shortcut.size()) {
    size_t plus = shortcut.find('+', start);
    // When a piece would begin with '+', the search moves past it, so that '+' is kept in the
    // piece instead of acting as a separator.
    if (plus == start && plus != std::string::npos) plus = shortcut.find('+', start + 1);
    std::string part = shortcut.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    for (auto& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (plus == std::string::npos) {
      key = part;
      break;
    }
    if (part == "ctrl" || part == "control") modifiers |= ControlMask;
    else if (part == "alt" || part == "option") modifiers |= Mod1Mask;
    else if (part == "shift") modifiers |= ShiftMask;
    else if (part == "super" || part == "meta" || part == "cmd" || part == "command") modifiers |= Mod4Mask;
    else return fail("The shortcut " + shortcut + " names an unknown modifier " + part + ".");
    start = plus + 1;
  }
  if (key.empty()) return fail("The shortcut " + shortcut + " names no key.");
  KeySym sym = XStringToKeysym(key.c_str());
  // Keysym names are case-sensitive but the parts were lower-cased, so a failed lookup is retried
  // with a capital first letter, turning "f5" into "F5".
  if (sym == NoSymbol && key.size() > 1) {
    std::string capital = key;
    capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
    sym = XStringToKeysym(capital.c_str());
  }
  if (sym == NoSymbol) return fail("The shortcut " + shortcut + " names an unknown key " + key + ".");
  KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return fail("The keyboard has no key for " + key + ".");
  return std::make_pair(code, modifiers);
}

// Called by Xlib on a fatal connection error; it only marks the shortcuts dead, which ends the
// loop and makes later calls refuse.
void on_io_exit(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

// Drains every queued event under the mutex, then calls the handler with the lock released, so a
// handler that registers or unregisters shortcuts does not block on that same mutex.
void event_loop(std::shared_ptr<GlobalShortcuts> s) {
  int fd = ConnectionNumber(s->display);
  while (!s->closed && !s->dead) {
    std::vector<std::pair<std::string, bool>> fired;
    {
      std::lock_guard lock(s->mutex);
      while (XPending(s->display)) {
        XEvent e;
        XNextEvent(s->display, &e);
        if (e.type != KeyPress && e.type != KeyRelease) continue;
        // Only the four modifiers a shortcut can name are compared, so lock bits in the event
        // state do not prevent a match.
        unsigned int state = e.xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
        for (auto& g : s->grabs) {
          if (g.code != e.xkey.keycode) continue;
          if (e.type == KeyPress && state == g.modifiers) {
            g.down = true;
            fired.emplace_back(g.shortcut, true);
          } else if (e.type == KeyRelease && g.down) {
            // The modifiers may be let go first; the release of the key ends the press.
            g.down = false;
            fired.emplace_back(g.shortcut, false);
          }
        }
      }
    }
    for (auto& [shortcut, pressed] : fired)
      if (s->handler) s->handler(shortcut, pressed);
    // The 50 ms poll bounds how long the loop takes to see closed after the caller's handle goes;
    // a hang-up or error on the socket marks the shortcuts dead.
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if ((r < 0 && errno != EINTR) || (p.revents & (POLLHUP | POLLERR))) s->dead = true;
  }
  std::lock_guard lock(s->mutex);
  // The display is closed only when the connection was not lost.
  if (!s->dead) XCloseDisplay(s->display);
  s->dead = true;
}

}  // namespace

Result<std::shared_ptr<GlobalShortcuts>> open_global_shortcuts(const std::string& display,
                                                                std::function<void(const std::string&, bool)> handler) {
  if (display.empty()) return fail("There is no display, so global shortcuts cannot be registered.");
  x11_prepare();
  auto s = std::make_shared<GlobalShortcuts>();
  s->display = XOpenDisplay(display.c_str());
  if (!s->display) return fail("The display " + display + " does not answer, so global shortcuts cannot be registered.");
  XSetIOErrorExitHandler(s->display, on_io_exit, &s->dead);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(s->display, True, &supported);
  s->handler = std::move(handler);
  // The thread holds its own copy of s, so the object outlives the caller's handle until
  // event_loop returns.
  auto started = spawn_named_thread("quelto-shortcuts", [s] { event_loop(s); });
  if (!started) return fail("The global shortcuts could not start their thread: " + started.error());
  // The caller's handle: when it goes, the grabs end with the connection.
  return std::shared_ptr<GlobalShortcuts>(s.get(), [s](GlobalShortcuts*) { s->closed = true; });
}

Status register_shortcut(GlobalShortcuts& s, const std::string& shortcut) {
  std::lock_guard lock(s.mutex);
  if (s.dead) return fail("The display has gone, so the shortcut " + shortcut + " cannot be registered.");
  auto [code, modifiers] = TRY(parse(s.display, shortcut));
  // Duplicates are found by key code and modifiers, so "control+a" is refused once "ctrl+a" is
  // registered.
  for (const auto& g : s.grabs)
    if (g.code == code && g.modifiers == modifiers) return fail("The shortcut " + shortcut + " is already registered.");
  Window root = DefaultRootWindow(s.display);
  // This first sync flushes earlier requests, so any errors they cause are counted before the
  // baseline is read.
  XSync(s.display, False);
  int refused = x11_grab_refusals();
  for (unsigned int lock_bits : kLockVariants) XGrabKey(s.display, code, modifiers | lock_bits, root, False, GrabModeAsync, GrabModeAsync);
  // The server answers a grab that another client holds with an asynchronous BadAccess.
  XSync(s.display, False);
  // A changed refusal count means at least one variant was refused; all variants are then released
  // so that no partial grab remains.
  if (x11_grab_refusals() != refused) {
    for (unsigned int lock_bits : kLockVariants) XUngrabKey(s.display, code, modifiers | lock_bits, root);
    XSync(s.display, False);
    return fail("The shortcut " + shortcut + " is held by another program; free it there or choose another.");
  }
  s.grabs.push_back({shortcut, code, modifiers});
  return {};
}

Status unregister_shortcut(GlobalShortcuts& s, const std::string& shortcut) {
  std::lock_guard lock(s.mutex);
  if (s.dead) return {};
  for (auto it = s.grabs.begin(); it != s.grabs.end(); ++it) {
    // Matching is by the exact text given at registration, not by key and modifiers.
    if (it->shortcut != shortcut) continue;
    Window root = DefaultRootWindow(s.display);
    for (unsigned int lock_bits : kLockVariants) XUngrabKey(s.display, it->code, it->modifiers | lock_bits, root);
    XSync(s.display, False);
    s.grabs.erase(it);
    return {};
  }
  return fail("The shortcut " + shortcut + " is not registered.");
}
