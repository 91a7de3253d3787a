// The test host's loopback HTTP server on 127.0.0.1:
//   GET  /events?label=L  the events of window L's page as a server-sent event stream
//   POST /invoke          a page call {"label", "name", "args"}; answers {"ok": …} or {"err": …}
//   POST <test route>    a route the host's main program added with on_post (driving the core
//                         from a test); answers the handler's JSON or {"detail": error} with 400
//   GET  anything else    the embedded page assets, HTML with its content security policy,
//                         exactly as the shell serves them to its web views
// A call counts as coming from the program's own pages when its Origin is this server.
//
// Thread-safety: bind, then serve on one thread; stop from any other, before or while it serves.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/shell/headless/headless.h"
#include "platform/shell/types.h"

namespace httplib {
class Server;
}

namespace testhost {

class HostServer {
 public:
  explicit HostServer(std::shared_ptr<shell::headless::Harness> harness);
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Binds a port the system picks and returns it.
  shell::Result<int> bind();
  // Answers requests until stop(); false when serving failed.
  bool serve();
  // Ends serve(): open event streams finish, new requests are refused.
  void stop();

  std::string origin() const { return origin_; }

  // Adds a POST route for tests before serve(): the handler gets the parsed JSON body and
  // answers JSON, or an error text.
  using TestRoute = std::function<shell::Result<shell::Json>(const shell::Json&)>;
  void on_post(const std::string& path, TestRoute handler);

 private:
  void routes();

  std::shared_ptr<shell::headless::Harness> harness_;
  std::unique_ptr<httplib::Server> server_;
  std::string origin_;
  std::atomic<bool> stopping_{false};  // read by open event streams without the lock
  std::mutex mutex_;
  bool serving_ = false;
};

}  // namespace testhost
