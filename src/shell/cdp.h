// The DevTools protocol connection to Chromium over its debugging pipe: NUL-delimited JSON
// messages, commands written to the browser's fd 3, answers and events read from its fd 4.
// A reader thread matches answers to calls by id; events go to the handler given at opening.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "core/result.h"

class CdpConnection : public std::enable_shared_from_this<CdpConnection> {
 public:
  // Called on the reader thread, in the order the browser sent them.
  using EventHandler = std::function<void(std::string method, std::string session, Json params)>;
  // The answer of one call: the "result" object, or the browser's error text. Runs on the reader
  // thread (or on a thread of its own when the connection has closed), never inside call().
  using Answer = std::function<void(Result<Json>)>;

  // Takes ownership of both descriptors and starts the reader thread.
  static Result<std::shared_ptr<CdpConnection>> open(int write_fd, int read_fd, EventHandler on_event,
                                                     std::function<void()> on_closed);
  ~CdpConnection();

  // Sends one command; `done` may be empty when the answer does not matter.
  void call(std::string_view method, const Json& params, std::string_view session = {}, Answer done = {});
  // Sends a command whose parameters are already JSON text (kept as written).
  void call_raw(std::string_view method, std::string_view params_json, std::string_view session, Answer done);
  // Sends and waits (never on the reader thread); a time-out gives `late_text`.
  Result<Json> call_wait(std::string_view method, const Json& params, std::string_view session,
                         std::chrono::milliseconds limit, std::string late_text);

  bool closed() const { return closed_.load(); }
  // Closes our ends of the pipe; pending calls fail with the closed text.
  void close();

 private:
  CdpConnection() = default;
  void read_loop();
  void fail_pending(const std::string& text);
  void send_text(uint64_t id, std::string text, Answer done);

  int write_fd_ = -1;
  int read_fd_ = -1;
  EventHandler on_event_;
  std::function<void()> on_closed_;
  std::mutex write_mutex_;
  std::mutex pending_mutex_;
  std::unordered_map<uint64_t, Answer> pending_;
  std::atomic<uint64_t> next_id_{1};
  std::atomic<bool> closed_{false};
};

inline constexpr const char* kBrowserClosed = "The browser has closed; start the workbench again to get its windows back.";
