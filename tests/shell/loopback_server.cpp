/*
 * Serves fixed HTTP answers on a loopback port from one background thread started by the
 * constructor. serve handles one connection at a time: it reads the request head, counts the path
 * in hits_ under mutex_ so the test thread can read it through hits, writes a 404 or the mapped
 * answer, and closes the connection. Requests for /hang are counted, and their sockets are then
 * kept open in hung_. The destructor sets stop_, joins the thread and only then closes the
 * listener and those sockets.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace shell_testing {

LoopbackServer::LoopbackServer(std::map<std::string, LoopbackAnswer> answers) : answers_(std::move(answers)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back into port_.
  addr.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  // Joining first means the thread no longer uses listener_ or adds to hung_ when they are closed.
  thread_.join();
  ::close(listener_);
  for (int fd : hung_) ::close(fd);
}

int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void LoopbackServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms poll bounds how long stop_ goes unnoticed while no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buf[4096];
    // Reading stops at the blank line ending the head, after 2 s of silence, or on end or error;
    // any body is not read.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 2000) <= 0) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // Example: "GET /cached?v=1 HTTP/1.1" has spaces at 3 and 15, giving the path "/cached?v=1",
    // which becomes "/cached" once the query is cut. With no space at all, the path is empty.
    size_t sp1 = request.find(' ');
    size_t sp2 = request.find(' ', sp1 + 1);
    std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    if (auto q = path.find('?'); q != std::string::npos) path = path.substr(0, q);
    {
      std::lock_guard lock(mutex_);
      ++hits_[path];
    }
    // The hit was counted above, so hits reports requests to /hang even though they get no answer.
    if (path == "/hang") {
      hung_.push_back(fd);
      continue;
    }
    auto it = answers_.find(path);
    std::string response;
    if (it == answers_.end()) {
      response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      response = "HTTP/1.1 200 OK\r\nContent-Type: " + it->second.type + "\r\nContent-Length: " +
                 std::to_string(it->second.body.size()) + "\r\n" + it->second.extra_headers +
                 "Connection: close\r\n\r\n" + it->second.body;
    }
    // write may send less than asked, so the loop continues from the offset until everything is
    // sent or a write fails.
    size_t off = 0;
    while (off < response.size()) {
      ssize_t n = ::write(fd, response.data() + off, response.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fd);
  }
}

}  // namespace shell_testing
