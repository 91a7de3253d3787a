#include "platform/shell/gtk/scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>

#include "platform/shell/gtk/handles.h"

namespace shell::gtk {
namespace {

constexpr char kErrorPolicy[] = "default-src 'none'; sandbox";

struct SchemeData {
  std::function<std::optional<Asset>(std::string_view)> assets;
};

// Our own answer: a failed request would show the web view's own error page at the app's
// address, with the bridge in it. A plain text under a policy that allows nothing and sandboxes
// the document runs no script at all.
void fail(WebKitURISchemeRequest* request, const char* message) {
  const std::string body = std::string(message) + "\n";
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kErrorPolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<SchemeData*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return fail(request, "malformed address");
  const char* host = g_uri_get_host(uri);
  const bool our_host = host && std::string_view(host) == kAppHost;
  // The path as the address has it; the asset table decodes escapes itself.
  const char* raw_path = g_uri_get_path(uri);
  const std::string path = raw_path && *raw_path ? raw_path : "/";
  g_uri_unref(uri);
  if (!our_host) return fail(request, "unknown host");

  std::optional<Asset> asset;
  try {
    asset = self->assets(path);
  } catch (const std::exception&) {
    asset.reset();
  }
  if (!asset) return fail(request, "no page asset at this path");

  // Copies the body once into a GBytes owned by the response stream.
  GBytesPtr bytes(g_bytes_new(asset->body.data(), asset->body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!asset->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const std::string& scheme,
                         std::function<std::optional<Asset>(std::string_view)> assets) {
  auto* data = new SchemeData{std::move(assets)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace shell::gtk
