// The simulated desktop's model: the declarative description of UI Automation trees that tests
// write, the text fields behind edit controls, and the live element nodes built from them.
//
// Text lives as UTF-16 units, as a real provider exposes it; positions and lengths count units.
// All model objects are owned by sim::Desktop and guarded by its lock while the port reads them;
// a test changes them directly between calls of the code under test (or from a scripted hook).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/uia.h"

namespace sim {

// How the text of a field looks to the Text pattern's attribute reads.
struct TextLook {
  desktop::AttributeValue font_size = 12.0;  // points
  desktop::AttributeValue font_name = std::u16string(u"Segoe UI");
  desktop::AttributeValue font_weight = std::int32_t{400};
  desktop::AttributeValue italic = false;
  // Unset: the field's read_only flag as a boolean.
  std::optional<desktop::AttributeValue> read_only;
};

// Text, selections and caret of one input field or document, in UTF-16 units.
class Field {
 public:
  struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
  };

  explicit Field(std::string_view utf8 = {});

  std::u16string text;
  // One range per selection; the caret alone is one empty range. Never empty.
  std::vector<Range> selections;
  bool read_only = false;
  TextLook look;
  // Caret as the Text2 caret range reports it: flattened x, y, width, height lists (physical px).
  std::vector<double> caret_rects;
  bool caret_active = true;

  std::string utf8() const;
  void set_text(std::string_view utf8);  // caret at the end
  // Selects [start, start + length) in UTF-16 units; several calls with `add` give several ranges.
  void select(std::size_t start, std::size_t length, bool add = false);
  void place_caret(std::size_t position) { select(position, 0); }
  // Typing: replaces the first selection with `utf16` and leaves the caret after it.
  void type(std::u16string_view utf16);
  void type_utf8(std::string_view utf8);
};

// One element of a window's tree, as a test describes it. Unset rectangles take the parent's.
struct ElementSpec {
  std::string id;  // the test's handle to find the element again; "" for none
  int control_type = desktop::control_type::Pane;
  std::string name;
  std::string help_text;
  std::string class_name;
  std::optional<std::string> label;  // name of a labelling element (labeled-by)
  bool password = false;
  bool enabled = true;
  bool focusable = false;
  bool offscreen = false;
  bool focused = false;  // holds its window's focus
  std::optional<desktop::Rect> rect;  // physical screen pixels
  std::optional<std::vector<std::int32_t>> runtime_id;  // default: unique per element
  std::optional<desktop::ProcessId> pid;  // a provider of another process (default: the window's)
  // Text behind the patterns; shared so that a test keeps a handle on it.
  std::shared_ptr<Field> field;
  bool value_pattern = false;
  bool text_pattern = false;
  bool text_pattern2 = false;
  std::optional<std::string> legacy_value;
  // Calls that fail on this element, named as in sim::calls (e.g. "is_password", "value").
  std::set<std::string> failing;
  bool hung = false;  // every call times out
  std::chrono::microseconds cost{0};  // extra virtual time of every call on this element
  std::vector<ElementSpec> children;
};

// A live element, built from an ElementSpec when its window opens.
struct Node {
  ElementSpec spec;  // children moved out into `children`
  std::weak_ptr<Node> parent;
  std::vector<std::shared_ptr<Node>> children;
  std::shared_ptr<Node> label;  // built from spec.label
  desktop::WindowHandle window = 0;
  desktop::ProcessId pid = 0;
  std::vector<std::int32_t> runtime_id;
  desktop::Rect rect;
};

}  // namespace sim
