// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for pages the tests load from a
// real origin other than the application's. Paths map to answers; "/hang" never answers.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell_testing {

struct LoopbackAnswer {
  std::string body;
  std::string type = "text/html";
  std::string extra_headers;  // "Name: value\r\n" lines
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, LoopbackAnswer> answers);
  ~LoopbackServer();
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int hits(const std::string& path) const;

 private:
  void serve();
  int listener_ = -1;
  int port_ = 0;
  std::map<std::string, LoopbackAnswer> answers_;
  mutable std::mutex mutex_;
  std::map<std::string, int> hits_;
  std::vector<int> hung_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace shell_testing
