/*
 * Puts a headless harness behind a local HTTP server, so that a browser page can load assets, send
 * commands and receive events. Routes are registered by the constructor and on_post; bind() then
 * fixes the port and the origin that /invoke compares against, and serve() blocks in the listen
 * loop until stop(). The handlers share the harness, and stopping_ ends the event streams, which
 * otherwise keep looping inside their content provider.
 */
#include "tools/testhost/host_server.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "tools/testhost/event_stream.h"
#include "tools/testhost/page_calls.h"

namespace testhost {
namespace {

using namespace std::chrono_literals;

// How often an open event stream looks for new events, and after how long without any it
// writes a comment line, which is how a stream whose page has gone away is noticed.
constexpr auto kEventPoll = 10ms;
constexpr auto kKeepAlive = 1s;

constexpr char kJson[] = "application/json";

void answer_json(httplib::Response& res, const shell::Json& body, int status = 200) {
  res.status = status;
  // Invalid UTF-8 in the body is replaced with U+FFFD; the default dump() would throw instead.
  res.set_content(body.dump(-1, ' ', false, shell::Json::error_handler_t::replace), kJson);
}

}  // namespace

HostServer::HostServer(std::shared_ptr<shell::headless::Harness> harness)
    : harness_(std::move(harness)), server_(std::make_unique<httplib::Server>()) {
  // Short keep-alive so that stop() is not held up by idle connections.
  server_->set_keep_alive_timeout(1);
  routes();
}

// Defined here because server_ needs the complete httplib::Server, which the header only declares.
// It does not wait for serve() to return, so the owner must join the serving thread first.
HostServer::~HostServer() { stop(); }

shell::Result<int> HostServer::bind() {
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected(std::string("cannot bind a port on 127.0.0.1"));
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  return port;
}

bool HostServer::serve() {
  {
    std::lock_guard lock(mutex_);
    // Checking stopping_ and setting serving_ under one lock means that a stop() is either seen
    // here or finds serving_ true and waits for the loop. A stop that came first counts as
    // success.
    if (stopping_) return true;
    serving_ = true;
  }
  bool ok = server_->listen_after_bind();
  std::lock_guard lock(mutex_);
  serving_ = false;
  return ok;
}

void HostServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (!serving_) return;
  }
  // The server takes a stop only once its loop runs; serve() may have been entered just now.
  auto still_serving = [this] {
    std::lock_guard lock(mutex_);
    return serving_;
  };
  while (!server_->is_running() && still_serving()) std::this_thread::sleep_for(1ms);
  server_->stop();
}

void HostServer::on_post(const std::string& path, TestRoute handler) {
  server_->Post(path, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    // An empty body counts as {}, so a route without input needs none. With exceptions off, a
    // parse failure yields a discarded value.
    auto body = shell::Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (body.is_discarded()) return answer_json(res, shell::Json{{"detail", "malformed JSON"}}, 400);
    auto answer = handler(body);
    if (!answer) return answer_json(res, shell::Json{{"detail", answer.error()}}, 400);
    answer_json(res, *answer);
  });
}

void HostServer::routes() {
  server_->Post("/invoke", [this](const httplib::Request& req, httplib::Response& res) {
    auto call = parse_page_call(req.body);
    if (!call) return answer_json(res, reply_envelope(std::unexpected(std::string("malformed command request"))));
    // A request without an Origin header reads as an empty string, which would equal origin_
    // before bind() has set it.
    const bool from_app = !origin_.empty() && req.get_header_value("Origin") == origin_;
    answer_json(res, answer_page_call(*harness_, *call, from_app));
  });

  server_->Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string label = req.get_param_value("label");
    if (!harness_->app().window(label)) {
      return answer_json(res, shell::Json{{"detail", "no window labelled " + label}}, 404);
    }
    res.set_header("Cache-Control", "no-cache");
    // Created before the response starts, so events delivered between here and the first chunk are
    // still sent.
    auto events = std::make_shared<PageEvents>(harness_, label);
    auto quiet_since = std::make_shared<std::chrono::steady_clock::time_point>();
    res.set_chunked_content_provider(
        "text/event-stream", [this, events, quiet_since](std::size_t offset, httplib::DataSink& sink) {
          // offset counts the bytes already sent, so this runs for the first chunk only: a 7-byte
          // comment line opens the stream before there is any event, and the next call comes with
          // offset 7.
          if (offset == 0) {
            *quiet_since = std::chrono::steady_clock::now();
            return sink.write(":open\n\n", 7);
          }
          while (!stopping_) {
            auto fresh = events->take_new();
            if (!fresh.empty()) {
              std::string frames;
              for (const auto& event : fresh) frames += event_frame(event);
              *quiet_since = std::chrono::steady_clock::now();
              return sink.write(frames.data(), frames.size());
            }
            if (std::chrono::steady_clock::now() - *quiet_since > kKeepAlive) {
              *quiet_since = std::chrono::steady_clock::now();
              return sink.write(":\n\n", 3);
            }
            std::this_thread::sleep_for(kEventPoll);
          }
          sink.done();
          return true;
        });
  });

  // Routes of one method match in registration order, so this catch-all must come after /events.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // The path as the address has it (the asset table decodes escapes itself), without the query.
    std::string path = req.target.substr(0, req.target.find('?'));
    // For /assets/a.js?v=1 the lookup uses /assets/a.js; without a question mark find() gives npos
    // and the whole target is kept.
    std::optional<shell::Asset> asset;
    if (const auto& assets = harness_->app().context().assets) asset = assets(path);
    if (!asset) {
      res.status = 404;
      res.set_content("no page asset at this path", "text/plain");
      return;
    }
    if (!asset->csp.empty()) res.set_header("Content-Security-Policy", asset->csp);
    res.set_content(asset->body, asset->mime_type);
  });
}

}  // namespace testhost
