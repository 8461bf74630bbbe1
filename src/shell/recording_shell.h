// A headless shell for tests: an App whose events, window events and main-thread closures are
// recorded, and calls whose answers are recorded with the thread that gave them. Header-only, so
// the tests of every folder (also those below the shell) can use it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "core/threads.h"
#include "ipc/invoke.h"

struct RecordedEvent {
  std::string window;  // "" for an event sent to every window
  std::string event;
  Json payload;
};

struct RecordedAnswer {
  std::string command;
  Result<Json> answer;
  std::string thread;  // the full name of the thread that answered ("" when unnamed)
};

class RecordingShell {
 public:
  RecordingShell() : book_(std::make_shared<Book>()) {
    std::weak_ptr<Book> weak = book_;
    app_.emit = [weak](std::string_view event, const Json& payload) {
      if (auto b = weak.lock()) b->add_event({"", std::string(event), payload});
    };
    app_.emit_to = [weak](std::string_view window, std::string_view event, const Json& payload) {
      if (auto b = weak.lock()) b->add_event({std::string(window), std::string(event), payload});
    };
    app_.post_to_main = [weak](std::function<void()> closure) {
      if (auto b = weak.lock()) b->post(std::move(closure));
    };
  }
  RecordingShell(const RecordingShell&) = delete;
  RecordingShell& operator=(const RecordingShell&) = delete;

  App& app() { return app_; }

  // A web view of this shell's app; the view label defaults to the window's.
  WebViewRef view(std::string window = "main", std::string view = "") {
    if (view.empty()) view = window;
    return WebViewRef{&app_, std::move(window), std::move(view)};
  }

  // A call whose answer is recorded under `command`.
  Invoke call(std::string command, Json args = Json::object(), std::string window = "main") {
    Invoke invoke;
    invoke.resolver = resolver_for(command);
    invoke.name = std::move(command);
    invoke.args = std::move(args);
    invoke.view = view(std::move(window));
    return invoke;
  }
  Invoke call_bytes(std::string command, std::vector<uint8_t> bytes, std::string window = "main") {
    Invoke invoke = call(std::move(command), Json::object(), std::move(window));
    invoke.args = std::move(bytes);
    return invoke;
  }

  // A resolver that records its answer under `command`.
  Resolver resolver_for(std::string command) {
    std::weak_ptr<Book> weak = book_;
    return Resolver([weak, command = std::move(command)](Result<Json> answer) {
      if (auto b = weak.lock()) b->add_answer({command, std::move(answer), thread_name_of(this_thread_id())});
    });
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(book_->mutex);
    return book_->events;
  }
  std::vector<RecordedAnswer> answers() const {
    std::lock_guard lock(book_->mutex);
    return book_->answers;
  }

  // Waits until at least `count` answers (events) are recorded, or the wait ends; true when they are.
  bool wait_answers(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(60)) const {
    std::unique_lock lock(book_->mutex);
    return book_->changed.wait_for(lock, wait, [&] { return book_->answers.size() >= count; });
  }
  bool wait_events(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(60)) const {
    std::unique_lock lock(book_->mutex);
    return book_->changed.wait_for(lock, wait, [&] { return book_->events.size() >= count; });
  }

  // Runs the closures posted to the main thread so far, on the calling thread (the test plays the
  // event loop); returns how many ran.
  size_t run_posted() {
    std::vector<std::function<void()>> todo;
    {
      std::lock_guard lock(book_->mutex);
      todo.swap(book_->posted);
    }
    for (auto& closure : todo) closure();
    return todo.size();
  }

 private:
  struct Book {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RecordedEvent> events;
    std::vector<RecordedAnswer> answers;
    std::vector<std::function<void()>> posted;

    void add_event(RecordedEvent e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
      changed.notify_all();
    }
    void add_answer(RecordedAnswer a) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(a));
      changed.notify_all();
    }
    void post(std::function<void()> closure) {
      std::lock_guard lock(mutex);
      posted.push_back(std::move(closure));
      changed.notify_all();
    }
  };
  // Shared with the App's functions and the resolvers, so late answers never touch a gone shell.
  std::shared_ptr<Book> book_;
  App app_;
};
