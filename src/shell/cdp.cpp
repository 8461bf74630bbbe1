/*
 * Carries DevTools protocol traffic over the browser's pipes. Each call gets a fresh id, is
 * registered in a pending map, and is written as JSON text with a NUL terminator under a write
 * lock. One reader thread splits the incoming stream at NULs, routes answers by id to their
 * callbacks, and passes anything with a method to the event handler. When the pipe ends, the
 * reader marks the connection closed, fails every pending call with kBrowserClosed and calls the
 * close handler.
 */
#include "shell/cdp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/diag.h"
#include "core/threads.h"
#include "shell/reply_channel.h"

namespace {

// QUELTO_CDP_TRACE=1 copies the protocol traffic to standard error, each message cut to 300 bytes.
bool tracing() {
  // Read once, on first use, so a later change of the variable has no effect; any non-empty value
  // other than "0" turns tracing on.
  static const bool on = [] {
    const char* v = ::getenv("QUELTO_CDP_TRACE");
    return v && *v && std::string_view(v) != "0";
  }();
  return on;
}

void trace(const char* direction, std::string_view message) {
  if (!tracing()) return;
  diag(std::string(direction) + " " + std::string(message.substr(0, 300)));
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A partial write goes on from where it stopped; EINTR retries, while an error or a zero-byte
    // write gives up.
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The browser's error object as one text: its message, and its data when it has any.
std::string error_text(const Json& error) {
  std::string text;
  if (error.is_object()) {
    auto m = error.find("message");
    if (m != error.end() && m->is_string()) text = m->get<std::string>();
    auto d = error.find("data");
    // For example {"message":"Not found","data":"no node"} gives "Not found: no node", and an
    // error with neither string gives the fallback with the whole error as JSON.
    if (d != error.end() && d->is_string() && !d->get<std::string>().empty()) text += ": " + d->get<std::string>();
  }
  if (text.empty()) text = "The browser refused the call: " + json_text(error);
  return text;
}

}  // namespace

Result<std::shared_ptr<CdpConnection>> CdpConnection::open(int write_fd, int read_fd, EventHandler on_event,
                                                           std::function<void()> on_closed) {
  // The constructor is private, so the object is made with new here instead of make_shared.
  std::shared_ptr<CdpConnection> c(new CdpConnection());
  c->write_fd_ = write_fd;
  c->read_fd_ = read_fd;
  c->on_event_ = std::move(on_event);
  c->on_closed_ = std::move(on_closed);
  ::fcntl(write_fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(read_fd, F_SETFD, FD_CLOEXEC);
  // The reader keeps the connection alive while it reads.
  auto self = c;
  // The thread's copy is dropped only when read_loop returns, so the destructor, which closes both
  // descriptors, cannot run while the reader still reads.
  auto started = spawn_named_thread("quelto-cdp-reader", [self] { self->read_loop(); });
  if (!started) {
    // The connection is dropped together with the failure, and its destructor closes both
    // descriptors.
    c->closed_ = true;
    return fail("The browser connection could not start its reader: " + started.error());
  }
  return c;
}

CdpConnection::~CdpConnection() {
  if (write_fd_ >= 0) ::close(write_fd_);
  if (read_fd_ >= 0) ::close(read_fd_);
}

void CdpConnection::close() {
  // exchange lets only the first caller close; the read end stays open for the reader, which needs
  // it until end-of-file.
  bool was = closed_.exchange(true);
  if (was) return;
  // Taking the write lock waits out any write in progress, so the descriptor is not closed under a
  // writer.
  std::lock_guard lock(write_mutex_);
  if (write_fd_ >= 0) {
    ::close(write_fd_);
    write_fd_ = -1;
  }
  // The browser ends at the end of its command pipe; the reader then sees the end of its answers.
}

namespace {

// Answers a call that cannot reach the browser. Never on the caller's thread: callers may hold the
// locks that their answers take.
void answer_closed(CdpConnection::Answer done) {
  if (!done) return;
  auto started = spawn_named_thread("quelto-cdp-closed", [done] { done(fail(kBrowserClosed)); });
  (void)started;  // without a thread the answer is dropped, and the caller's wait runs out
}

}  // namespace

void CdpConnection::send_text(uint64_t id, std::string text, Answer done) {
  // A call after closing is answered with the closed text, off the caller's thread.
  if (closed_) return answer_closed(std::move(done));
  if (done) {
    // The callback is registered before the write, so an answer that the reader sees at once still
    // finds it.
    std::lock_guard lock(pending_mutex_);
    pending_.emplace(id, std::move(done));
  }
  trace(">>", text);
  // The NUL ends the message on the pipe.
  text.push_back('\0');
  bool written;
  {
    std::lock_guard lock(write_mutex_);
    written = write_fd_ >= 0 && write_all(write_fd_, text.data(), text.size());
  }
  if (!written) {
    // After a failed write the callback is taken back out of the map; if the reader has already
    // answered or failed it, the map no longer holds it and nothing more is called.
    Answer lost;
    {
      std::lock_guard lock(pending_mutex_);
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        lost = std::move(it->second);
        pending_.erase(it);
      }
    }
    answer_closed(std::move(lost));
  }
}

void CdpConnection::call(std::string_view method, const Json& params, std::string_view session, Answer done) {
  call_raw(method, json_text(params.is_null() ? Json::object() : params), session, std::move(done));
}

void CdpConnection::call_raw(std::string_view method, std::string_view params_json, std::string_view session,
                             Answer done) {
  // Ids start at 1 and grow per connection; they are the keys of the pending map.
  uint64_t id = next_id_.fetch_add(1);
  std::string text;
  text.reserve(params_json.size() + method.size() + session.size() + 64);
  text += "{\"id\":";
  text += std::to_string(id);
  text += ",\"method\":";
  text += json_text(Json(std::string(method)));
  // sessionId is added only for a non-empty session; without it the command goes to the browser
  // itself.
  if (!session.empty()) {
    text += ",\"sessionId\":";
    text += json_text(Json(std::string(session)));
  }
  text += ",\"params\":";
  // The parameter text is inserted as written, and an empty text becomes {}.
  text += params_json.empty() ? std::string_view("{}") : params_json;
  text += "}";
  send_text(id, std::move(text), std::move(done));
}

Result<Json> CdpConnection::call_wait(std::string_view method, const Json& params, std::string_view session,
                                      std::chrono::milliseconds limit, std::string late_text) {
  ReplyChannel<Result<Json>> channel;
  auto sender = channel.sender();
  // The callback holds its own copy of the sender, and the local copy is cleared, so only the
  // callback's copy remains.
  call(method, params, session, [sender](Result<Json> answer) { sender.send(std::move(answer)); });
  sender = {};
  // When the wait yields nothing, the result is late_text.
  auto answer = channel.wait(limit);
  if (!answer) return fail(std::move(late_text));
  return std::move(*answer);
}

void CdpConnection::fail_pending(const std::string& text) {
  std::unordered_map<uint64_t, Answer> taken;
  {
    std::lock_guard lock(pending_mutex_);
    // The map is swapped out under the lock and the callbacks run outside it, so a callback can
    // send new calls without deadlocking on pending_mutex_.
    taken.swap(pending_);
  }
  for (auto& [id, done] : taken) done(fail(text));
}

void CdpConnection::read_loop() {
  std::string buffer;
  // The read buffer is 1 MiB, and a message can span reads, so bytes collect in buffer until a NUL
  // ends them.
  std::vector<char> chunk(1 << 20);
  for (;;) {
    ssize_t n = ::read(read_fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t start = buffer.size();
    buffer.append(chunk.data(), static_cast<size_t>(n));
    size_t from = 0;
    // The search starts at the new bytes, because older bytes were already known to hold no NUL.
    // For example, after a read leaves "a\0b", the message "a" is handled, from becomes 2, and "b"
    // waits for the next read.
    for (size_t nul = buffer.find('\0', start); nul != std::string::npos; nul = buffer.find('\0', nul + 1)) {
      std::string_view message(buffer.data() + from, nul - from);
      from = nul + 1;
      trace("<<", message);
      Json parsed = Json::parse(message, nullptr, false);
      // Text that does not parse, or that is not an object, is skipped.
      if (parsed.is_discarded() || !parsed.is_object()) continue;
      auto id = parsed.find("id");
      // An unsigned numeric id marks an answer; one whose id is not pending, such as a call sent
      // without a callback, is dropped.
      if (id != parsed.end() && id->is_number_unsigned()) {
        Answer done;
        {
          std::lock_guard lock(pending_mutex_);
          auto it = pending_.find(id->get<uint64_t>());
          if (it != pending_.end()) {
            done = std::move(it->second);
            pending_.erase(it);
          }
        }
        if (!done) continue;
        auto err = parsed.find("error");
        if (err != parsed.end()) {
          done(fail(error_text(*err)));
        } else {
          auto res = parsed.find("result");
          // A missing result counts as an empty object.
          done(res == parsed.end() ? Json::object() : std::move(*res));
        }
        continue;
      }
      // Anything else that has a string method is an event.
      auto method = parsed.find("method");
      if (method == parsed.end() || !method->is_string()) continue;
      std::string session;
      if (auto s = parsed.find("sessionId"); s != parsed.end() && s->is_string()) session = s->get<std::string>();
      Json params = Json::object();
      if (auto p = parsed.find("params"); p != parsed.end()) params = std::move(*p);
      if (on_event_) on_event_(method->get<std::string>(), std::move(session), std::move(params));
    }
    // Only complete messages are erased; a trailing partial message stays for the next read.
    buffer.erase(0, from);
  }
  // New calls see closed first, then waiting calls fail, and only then is the owner told.
  closed_ = true;
  fail_pending(kBrowserClosed);
  if (on_closed_) on_closed_();
  // The handlers are dropped, so whatever they capture is released when reading ends.
  on_event_ = nullptr;
  on_closed_ = nullptr;
}
