/*
 * Exercises the server over real loopback HTTP: the test fetches assets, posts calls with
 * different origins and asks for the events of a missing window. Served supplies the two threads
 * this needs, one for the program's event loop and one for the HTTP loop. Its destructor takes
 * both down again, also when an assertion leaves the test early.
 */
#include "tools/testhost/host_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "tools/testhost/testhost_test_app.h"

namespace testhost {
namespace {

using shell::Json;

// The host on a running event loop, serving on its own thread.
struct Served {
  testing::TestApp app;
  std::thread loop;
  HostServer server{app.harness};
  std::thread http;
  int port = 0;

  Served() {
    loop = std::thread([this] { app.runner->run({}); });
    // Commands are answered on the event loop, so serving starts only after waiting for it to run.
    EXPECT_TRUE(app.harness->wait_running());
    port = *server.bind();
    http = std::thread([this] { server.serve(); });
  }
  ~Served() {
    // HTTP ends first, while the event loop still runs, because an /invoke in progress waits for
    // that loop's answer. Both joins are needed: destroying a joinable std::thread terminates the
    // process.
    server.stop();
    http.join();
    app.harness->request_exit(0);
    loop.join();
  }
  httplib::Client client() const { return httplib::Client("127.0.0.1", port); }
};

TEST(HostServer, ServesAssetsWithTheirPolicyAndTakesCallsOnlyFromItsOwnPages) {
  Served s;
  auto client = s.client();

  auto page = client.Get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), testing::kPolicy);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  auto script = client.Get("/assets/a.js?v=1");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, "export {};");
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));

  const std::string body = R"({"label": "main", "name": "ping"})";
  auto own = client.Post("/invoke", {{"Origin", s.server.origin()}}, body, "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(Json::parse(own->body)["ok"]["name"], "ping");
  // A missing Origin and a loopback origin with another port are both foreign; the matching host
  // alone is not enough.
  for (const httplib::Headers& headers : {httplib::Headers{}, httplib::Headers{{"Origin", "http://127.0.0.1:1"}}}) {
    auto foreign = client.Post("/invoke", headers, body, "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(Json::parse(foreign->body), (Json{{"err", "ping not allowed on window main"}}));
  }
  auto malformed = client.Post("/invoke", {{"Origin", s.server.origin()}}, "{", "application/json");
  EXPECT_EQ(Json::parse(malformed->body), (Json{{"err", "malformed command request"}}));

  auto no_window = client.Get("/events?label=ghost");
  ASSERT_TRUE(no_window);
  EXPECT_EQ(no_window->status, 404);
}

}  // namespace
}  // namespace testhost
