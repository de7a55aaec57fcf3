/*
 * Runs a loopback HTTP server on a port the kernel picks, for tests to send requests to. A
 * background thread accepts one connection at a time, reads a whole request (the headers, then
 * Content-Length bytes of body), records it and answers with the next Reply in turn. A reply that
 * does not answer keeps its connection open until the server is destroyed. The recorded requests,
 * the reply list and its index are shared with the test thread under mutex_. The stop flag is
 * checked at each 20 ms poll. FormFields splits a URL-encoded body into decoded name and value
 * pairs.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for the tests of sharing frames (the archive library's and
// zantik-decode --share's): it answers each request as the test tells it (accepting, failing
// with 500, refusing with 400, or not answering at all) and keeps what it was sent.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zantik::test_http {

// The defaults, 201 with an empty JSON object, are also what is sent when the reply list is empty.
struct Reply {
  int status = 201;
  std::string body = "{}";
  bool answers = true;  // false: reads the request and never answers
};

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class TestServer {
 public:
  // Replies in turn; the last one stands for every request after it.
  explicit TestServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // any free port
    socklen_t size = sizeof address;
    // If setup fails, the test is marked failed but goes on: port_ stays 0 and no thread is
    // started, so the destructor has nothing to join.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "the test server cannot listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once the listener is ready and port_ is set.
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve notices stop_ within one 20 ms poll. The join comes before any descriptor is closed, and
  // held_, which only the server thread writes and which has no lock, is read only after that
  // join.
  ~TestServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/telemetry/";
  }
  // next_ is reset so that the new list starts from its first reply.
  void SetReplies(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
    next_ = 0;
  }
  // This returns a copy taken under the lock, so the test can read it while the server thread
  // appends.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      Request request;
      // A request broken off before it is whole is dropped: it is not recorded and uses up no
      // reply.
      if (!Read(connection, &request)) {
        ::close(connection);
        continue;
      }
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The index is clamped to the last reply. With replies {500, 201}, the first request gets
        // 500 and every later one gets 201.
        reply = replies_.empty() ? Reply{} : replies_[std::min(next_, replies_.size() - 1)];
        ++next_;
      }
      if (!reply.answers) {
        held_.push_back(connection);  // the client is left waiting
        continue;
      }
      // Connection: close makes the client open a new connection per request, which matches the
      // one-request-per-connection loop above.
      const std::string answer = "HTTP/1.1 " + std::to_string(reply.status) +
                                 " Status\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(reply.body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + reply.body;
      // One send is attempted and its result ignored; the connection is closed right after.
      [[maybe_unused]] const ssize_t sent = ::send(connection, answer.data(), answer.size(), 0);
      ::close(connection);
    }
  }

  // Returns true with the request filled once its body is complete. It returns false if the peer
  // closes or errors first, or if stop_ is set while waiting.
  bool Read(int connection, Request* request) {
    std::string data;
    std::size_t header_end = std::string::npos;
    std::size_t length = 0;
    char buffer[4096];
    while (!stop_) {
      pollfd ready{connection, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end == std::string::npos) continue;
        std::size_t line_end = data.find("\r\n");
        const std::string first = data.substr(0, line_end);
        // From 'POST /api/telemetry/ HTTP/1.1' this takes the method POST and the target
        // /api/telemetry/, the text between the first and second spaces.
        request->method = first.substr(0, first.find(' '));
        request->target = first.substr(first.find(' ') + 1);
        request->target = request->target.substr(0, request->target.find(' '));
        // Reads each line between the request line and the blank line. Lines without a colon are
        // skipped, and a repeated header name keeps its last value.
        while (line_end < header_end) {
          const std::size_t next = data.find("\r\n", line_end + 2);
          const std::string line = data.substr(line_end + 2, next - line_end - 2);
          const std::size_t colon = line.find(':');
          if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request->headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
          }
          line_end = next;
        }
        // Without a Content-Length header, operator[] inserts an empty value, strtoul reads it as
        // 0, and the body is empty.
        length = std::strtoul(request->headers["content-length"].c_str(), nullptr, 10);
      }
      // The 4 skips the blank line's CRLFCRLF, and any bytes beyond the declared length are left
      // out of the body.
      if (data.size() >= header_end + 4 + length) {
        request->body = data.substr(header_end + 4, length);
        return true;
      }
    }
    return false;
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
  // Mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<Reply> replies_;
  std::size_t next_ = 0;
  std::vector<Request> requests_;
};

// The fields of an HTML form's body, decoded, in order.
inline std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
  // Turns %XX into the byte it encodes and '+' into a space. A '%' without two characters after it
  // stays as it is.
  const auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out.push_back(
            static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i] == '+' ? ' ' : text[i]);
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  // The <= lets an empty body, or a trailing '&', yield one last empty field. For example,
  // 'a=1&b=x%20y' gives (a, 1) and (b, x y).
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string_view field(body.data() + start, end - start);
    const std::size_t equals = field.find('=');
    fields.emplace_back(decode(field.substr(0, equals)), decode(field.substr(equals + 1)));
    start = end + 1;
  }
  return fields;
}

}  // namespace zantik::test_http
