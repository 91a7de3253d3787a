/*
 * Checks the generated script text and reply objects as plain strings and parsed JSON, without
 * running a web view. The literal tests parse the output back to show that escaping leaves the
 * value unchanged.
 */
#include "platform/shell/gtk/script.h"

#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

// The literal is what the page's parser reads: it must never end a script element, never hold
// a raw line separator, and still read back as the very same value.
TEST(JsLiteral, HostileTextStaysOneIntactLiteral) {
  // Each entry tries another way to break out: a closing tag, a quote that ends the string, raw
  // separators, backslashes before a quote, and an upper-case tag, which the search for "</" also
  // catches.
  const Json payload = {{"a", "</script><script>x()</script>"},
                        {"b", "\"); x(); (\""},
                        {"c", "line\u2028sep\u2029para"},
                        {"d", "\\\\\" \\u0041 </SCRIPT"},
                        {"e", {1, nullptr, "Привет"}}};
  const std::string literal = js_literal(payload);
  EXPECT_EQ(literal.find("</"), std::string::npos);
  EXPECT_EQ(literal.find("\u2028"), std::string::npos);
  EXPECT_EQ(literal.find("\u2029"), std::string::npos);
  EXPECT_EQ(Json::parse(literal), payload);
}

TEST(JsLiteral, InvalidUtf8IsReplacedInsteadOfThrowing) {
  // Neither byte can occur in UTF-8, so each becomes its own U+FFFD.
  const std::string literal = js_literal(Json(std::string("ok\xff\xfe")));
  EXPECT_EQ(Json::parse(literal), Json("ok\uFFFD\uFFFD"));
}

TEST(EventScript, NameAndPayloadAreLiterals) {
  EXPECT_EQ(event_script("a\"b", Json{{"k", "</x>"}}),
            R"(window.__VUVO_DELIVER__ && window.__VUVO_DELIVER__("a\"b", {"k":"<\/x>"});)");
}

TEST(ReplyEnvelope, ValueOrErrorText) {
  EXPECT_EQ(reply_envelope(Result<Json>(Json{1, 2})).dump(), R"({"ok":[1,2]})");
  // A null result is a success and must keep its "ok" key.
  EXPECT_EQ(reply_envelope(Result<Json>(Json(nullptr))).dump(), R"({"ok":null})");
  EXPECT_EQ(reply_envelope(Result<Json>(std::unexpected(std::string("Не удалось")))).dump(),
            R"({"err":"Не удалось"})");
}

TEST(BridgeScript, LabelIsALiteralAndCompositingIsTold) {
  const std::string script = bridge_script("main\"</script>", false);
  // The quote and the closing tag in the label must both come out escaped.
  EXPECT_NE(script.find(R"("main\"<\/script>")"), std::string::npos);
  EXPECT_NE(script.find(R"("__VUVO_COMPOSITED__", { value: false,)"), std::string::npos);
  EXPECT_NE(bridge_script("main", true).find(R"("__VUVO_COMPOSITED__", { value: true,)"), std::string::npos);
}

}  // namespace
}  // namespace shell::gtk
