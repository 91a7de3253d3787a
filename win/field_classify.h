// What kind of field has the focus: protected (never read), editable, a search box or address
// bar, a messenger's message composer, or a field on a web page of an excluded site.
// Every predicate answers false on a failed UI Automation call, except that a password state
// that cannot be read counts as protected.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/uia.h"
#include "win/uia_session.h"

namespace win {

bool is_sensitive_element(desktop::Element& element);
bool is_editable_element(desktop::Element& element);
bool is_search_or_address_field(std::string_view label);
bool is_message_compose_field(desktop::Element& element);

bool is_focused_field_sensitive();
bool is_focused_field_editable();
bool is_focused_search_field();

// The address of the outermost web page around a focused browser field.
std::optional<std::string> browser_address_url(UiaSession& session, desktop::Element& element);
bool is_browser_site_field();

}  // namespace win
