// UI Automation client model: COM apartments, an automation object with time-outs, elements
// with their properties and patterns, tree walking and text ranges.
//
// Text is UTF-16 as the provider gives it; lengths and positions count UTF-16 units. Every call
// crosses into another process: it may fail, time out against a hung provider, or find the
// element gone. Element, pattern and range objects are reference-counted (shared_ptr) and may
// outlive their window, after which their calls fail with ElementNotAvailable.
//
// Thread-safety: objects belong to the thread that obtained them (the COM rule the program
// follows); different threads use different objects at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/desktop/types.h"

namespace desktop {

// Result of entering COM on the calling thread.
enum class ComInit {
  Ok,                  // entered now; must be balanced with com_uninitialize
  AlreadyInitialized,  // entered before in the same mode; must be balanced too
  ChangedMode,         // the thread is in another apartment; nothing to balance
  Failed,
};
enum class Apartment { MultiThreaded, SingleThreaded };

enum class UiaError {
  Failed,               // the call failed (E_FAIL and the like)
  TimedOut,             // the provider did not answer within the time-out
  ElementNotAvailable,  // the element is gone
  NotSupported,
};
template <typename T>
using UiaResult = std::expected<T, UiaError>;

namespace control_type {
inline constexpr int Button = 50000;
inline constexpr int ComboBox = 50003;
inline constexpr int Edit = 50004;
inline constexpr int ListItem = 50007;
inline constexpr int List = 50008;
inline constexpr int Pane = 50033;
inline constexpr int Text = 50020;
inline constexpr int Group = 50026;
inline constexpr int Document = 50030;
inline constexpr int Window = 50032;
}  // namespace control_type

enum class TextAttribute { FontSize, FontName, FontWeight, IsItalic, IsReadOnly };

// An attribute's value over a range: the range mixes several values, the provider does not
// support the attribute, or a value of one of the variant kinds.
struct MixedAttribute {
  friend bool operator==(MixedAttribute, MixedAttribute) = default;
};
struct AttributeNotSupported {
  friend bool operator==(AttributeNotSupported, AttributeNotSupported) = default;
};
using AttributeValue =
    std::variant<AttributeNotSupported, MixedAttribute, double, std::int32_t, bool, std::u16string>;

enum class TreeScope { Children, Descendants, Subtree };

// A property condition of FindAll; only what the program asks for.
struct Condition {
  enum class Kind { True, ControlTypeIs } kind = Kind::True;
  int control_type = 0;
  static Condition always() { return {}; }
  static Condition control_type_is(int type) { return {Kind::ControlTypeIs, type}; }
};

enum class Endpoint { Start, End };

class TextRange;
using TextRangePtr = std::shared_ptr<TextRange>;

class TextRange {
 public:
  virtual ~TextRange() = default;
  virtual UiaResult<TextRangePtr> clone() = 0;
  // At most `max_length` UTF-16 units; -1 for the whole range.
  virtual UiaResult<std::u16string> text(int max_length) = 0;
  // Moves this range's `endpoint` to `target`'s `target_endpoint`.
  virtual UiaResult<void> move_endpoint_by_range(Endpoint endpoint, TextRange& target,
                                                 Endpoint target_endpoint) = 0;
  virtual UiaResult<AttributeValue> attribute(TextAttribute attribute) = 0;
  // x, y, width, height for each line of the range, flattened.
  virtual UiaResult<std::vector<double>> bounding_rectangles() = 0;
};

class ValuePattern {
 public:
  virtual ~ValuePattern() = default;
  virtual UiaResult<std::u16string> value() = 0;
  virtual UiaResult<bool> is_read_only() = 0;
};

class TextPattern {
 public:
  virtual ~TextPattern() = default;
  virtual UiaResult<TextRangePtr> document_range() = 0;
  // One range per selection; a caret without selection is one empty range.
  virtual UiaResult<std::vector<TextRangePtr>> selection() = 0;
};

struct CaretRange {
  bool active = false;  // the caret is in this element and visible
  TextRangePtr range;
};

class TextPattern2 {
 public:
  virtual ~TextPattern2() = default;
  virtual UiaResult<CaretRange> caret_range() = 0;
};

class LegacyAccessiblePattern {
 public:
  virtual ~LegacyAccessiblePattern() = default;
  virtual UiaResult<std::u16string> value() = 0;
};

class Element;
using ElementPtr = std::shared_ptr<Element>;

class Element {
 public:
  virtual ~Element() = default;
  virtual UiaResult<ProcessId> process_id() = 0;
  virtual UiaResult<int> control_type() = 0;
  virtual UiaResult<std::u16string> name() = 0;
  virtual UiaResult<std::u16string> help_text() = 0;
  virtual UiaResult<std::u16string> class_name() = 0;
  // The element that labels this one; a null pointer when there is none.
  virtual UiaResult<ElementPtr> labeled_by() = 0;
  virtual UiaResult<bool> is_password() = 0;
  virtual UiaResult<bool> is_enabled() = 0;
  virtual UiaResult<bool> is_keyboard_focusable() = 0;
  virtual UiaResult<bool> has_keyboard_focus() = 0;
  virtual UiaResult<bool> is_offscreen() = 0;
  virtual UiaResult<Rect> bounding_rectangle() = 0;
  // The runtime id as the provider gives it (normally 1 to a few entries).
  virtual UiaResult<std::vector<std::int32_t>> runtime_id() = 0;
  virtual UiaResult<void> set_focus() = 0;
  virtual UiaResult<std::vector<ElementPtr>> find_all(TreeScope scope, const Condition& condition) = 0;

  // Patterns: a null pointer when the element does not offer the pattern.
  virtual UiaResult<std::shared_ptr<ValuePattern>> value_pattern() = 0;
  virtual UiaResult<std::shared_ptr<TextPattern>> text_pattern() = 0;
  virtual UiaResult<std::shared_ptr<TextPattern2>> text_pattern2() = 0;
  virtual UiaResult<std::shared_ptr<LegacyAccessiblePattern>> legacy_pattern() = 0;
};

// The control view of the tree. Each step gives a null pointer when there is no such element.
class TreeWalker {
 public:
  virtual ~TreeWalker() = default;
  virtual UiaResult<ElementPtr> parent(Element& element) = 0;
  virtual UiaResult<ElementPtr> first_child(Element& element) = 0;
  virtual UiaResult<ElementPtr> next_sibling(Element& element) = 0;
};

class Automation {
 public:
  virtual ~Automation() = default;
  // Connection and transaction time-outs bound every later call against a hung provider. Not
  // every system offers them: false then, and calls keep the system's default.
  virtual bool set_connection_timeout(std::chrono::milliseconds timeout) = 0;
  virtual bool set_transaction_timeout(std::chrono::milliseconds timeout) = 0;
  virtual bool supports_timeouts() = 0;
  virtual UiaResult<ElementPtr> focused_element() = 0;
  virtual UiaResult<ElementPtr> element_from_window(WindowHandle window) = 0;
  virtual UiaResult<bool> compare_elements(Element& a, Element& b) = 0;
  virtual UiaResult<std::shared_ptr<TreeWalker>> control_view_walker() = 0;
};

class Uia {
 public:
  virtual ~Uia() = default;
  // Enters COM on the calling thread in the given apartment.
  virtual ComInit com_initialize(Apartment apartment) = 0;
  // Balances one successful com_initialize of the calling thread.
  virtual void com_uninitialize() = 0;
  // A new automation client for the calling thread; null when it cannot be created (COM not
  // entered on this thread, the component missing).
  virtual std::shared_ptr<Automation> create_automation() = 0;
  // Whether this desktop reads other applications' elements at all. A desktop without a tree
  // answers every element query "not supported"; one with a tree may still answer so for a window
  // whose application publishes none (the program's own, for one).
  virtual bool has_automation_tree() { return true; }
};

}  // namespace desktop
