// The simulated UI Automation client: elements, patterns, ranges and the walker over the
// windows' element trees.
#include <algorithm>
#include <cmath>

#include "platform/sim/desktop.h"
#include "platform/text/unicode.h"

namespace sim {
namespace {

using desktop::UiaError;
using desktop::UiaResult;
using SessionPtr = std::shared_ptr<Desktop::Session>;
using Lock = std::lock_guard<std::recursive_mutex>;

// The returned std::unexpected converts to a UiaResult of whichever value type the caller returns,
// so one helper serves them all.
std::unexpected<UiaError> fail(UiaError error = UiaError::Failed) { return std::unexpected(error); }

class SimElement;
// Declared early because SimElement's methods wrap other nodes, while the definition needs the
// complete class.
desktop::ElementPtr wrap(Desktop* sim, const SessionPtr& session, const std::shared_ptr<Node>& node);

// A half-open span [start_, end_) of UTF-16 offsets into the field's text. It stores offsets and
// not characters, so a read sees the text as it is at that moment. The node is held weakly and
// resolved by enter_element on each port call. The node must have a field, since text(),
// attribute() and the caret's rectangles use it unchecked.
class SimRange final : public desktop::TextRange {
 public:
  SimRange(Desktop* sim, SessionPtr session, std::weak_ptr<Node> node, std::size_t start, std::size_t end)
      : sim_(sim), session_(std::move(session)), node_(std::move(node)), start_(start), end_(end) {}

  // The copy has its own offsets, so moving an endpoint of one leaves the other alone.
  UiaResult<desktop::TextRangePtr> clone() override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "clone", *session_);
    if (!node) return fail(node.error());
    return std::make_shared<SimRange>(sim_, session_, node_, start_, end_);
  }

  UiaResult<std::u16string> text(int max_length) override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "get_text", *session_);
    if (!node) return fail(node.error());
    const std::u16string& all = (*node)->spec.field->text;
    // The text may have become shorter since the range was made, so the offsets are clamped at
    // reading. `start` goes first because std::clamp needs its lower bound not above the upper
    // one. With 5 units of text, the range [2, 9) and max_length 2, end becomes 5, then 4, and two
    // units are returned. A negative max_length means no limit.
    const std::size_t start = std::min(start_, all.size());
    std::size_t end = std::clamp(end_, start, all.size());
    if (max_length >= 0) end = std::min(end, start + static_cast<std::size_t>(max_length));
    return all.substr(start, end - start);
  }

  UiaResult<void> move_endpoint_by_range(desktop::Endpoint endpoint, desktop::TextRange& target,
                                         desktop::Endpoint target_endpoint) override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "move_endpoint", *session_);
    if (!node) return fail(node.error());
    auto* other = dynamic_cast<SimRange*>(&target);
    // Offsets mean something only within one text, so a range of another node, or of another
    // implementation, is refused before anything is changed.
    if (other == nullptr || other->node_.lock() != *node) return fail(UiaError::Failed);
    // Read into a local before either end is written, so `target` may be this same range.
    const std::size_t position = target_endpoint == desktop::Endpoint::Start ? other->start_ : other->end_;
    if (endpoint == desktop::Endpoint::Start) {
      start_ = position;
      // An end that would be crossed is carried along, which keeps start_ <= end_. From [2, 5),
      // moving Start to 8 gives [8, 8), and moving End to 1 gives [1, 1).
      end_ = std::max(end_, position);
    } else {
      end_ = position;
      start_ = std::min(start_, position);
    }
    return {};
  }

  UiaResult<desktop::AttributeValue> attribute(desktop::TextAttribute attribute) override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "attribute", *session_);
    if (!node) return fail(node.error());
    const Field& field = *(*node)->spec.field;
    switch (attribute) {
      case desktop::TextAttribute::FontSize: return field.look.font_size;
      case desktop::TextAttribute::FontName: return field.look.font_name;
      case desktop::TextAttribute::FontWeight: return field.look.font_weight;
      case desktop::TextAttribute::IsItalic: return field.look.italic;
      case desktop::TextAttribute::IsReadOnly:
        // A value set in the look wins over the field's own flag, so a range can report something
        // other than SimValue::is_read_only does.
        return field.look.read_only.value_or(desktop::AttributeValue(field.read_only));
    }
    // Reached for attributes the switch does not list: the call succeeds and the value itself says
    // it is not supported.
    return desktop::AttributeValue(desktop::AttributeNotSupported{});
  }

  UiaResult<std::vector<double>> bounding_rectangles() override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "bounding_rectangles", *session_);
    if (!node) return fail(node.error());
    // Only the caret range of the simulated field knows where it is drawn.
    if (!caret_) return std::vector<double>{};
    std::vector<double> rects = (*node)->spec.field->caret_rects;
    // The factor is chosen by the element's rectangle and applied to each number alike, so
    // positions and sizes scale together; a factor of 0.5 turns 200 into 100.
    const double scale = sim_->scale_for_thread((*node)->rect);
    for (double& v : rects) v *= scale;
    return rects;
  }

  // Set by SimText::caret_range after construction; document and selection ranges leave it false
  // and get an empty list of rectangles, not an error.
  bool caret_ = false;

 private:
  Desktop* sim_;
  SessionPtr session_;
  std::weak_ptr<Node> node_;
  std::size_t start_;
  std::size_t end_;
};

// The pattern is offered on the value_pattern flag alone, so unlike SimText this class has to cope
// with an element that has no field: it then reports an empty, read-only value.
class SimValue final : public desktop::ValuePattern {
 public:
  SimValue(Desktop* sim, SessionPtr session, std::weak_ptr<Node> node)
      : sim_(sim), session_(std::move(session)), node_(std::move(node)) {}
  UiaResult<std::u16string> value() override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "value", *session_);
    if (!node) return fail(node.error());
    return (*node)->spec.field ? (*node)->spec.field->text : std::u16string();
  }
  UiaResult<bool> is_read_only() override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "value_read_only", *session_);
    if (!node) return fail(node.error());
    return (*node)->spec.field ? (*node)->spec.field->read_only : true;
  }

 private:
  Desktop* sim_;
  SessionPtr session_;
  std::weak_ptr<Node> node_;
};

// One class stands behind both text ports. SimElement offers it only for a node with a field,
// which the methods here rely on when they use spec.field without a test.
class SimText final : public desktop::TextPattern, public desktop::TextPattern2 {
 public:
  SimText(Desktop* sim, SessionPtr session, std::weak_ptr<Node> node)
      : sim_(sim), session_(std::move(session)), node_(std::move(node)) {}
  UiaResult<desktop::TextRangePtr> document_range() override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "document_range", *session_);
    if (!node) return fail(node.error());
    // The end is fixed at the present length; text appended later lies outside this range.
    return std::make_shared<SimRange>(sim_, session_, node_, 0, (*node)->spec.field->text.size());
  }
  UiaResult<std::vector<desktop::TextRangePtr>> selection() override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "selection", *session_);
    if (!node) return fail(node.error());
    std::vector<desktop::TextRangePtr> ranges;
    // No selection gives an empty list and still counts as success.
    for (const auto& range : (*node)->spec.field->selections)
      ranges.push_back(std::make_shared<SimRange>(sim_, session_, node_, range.start, range.end));
    return ranges;
  }
  UiaResult<desktop::CaretRange> caret_range() override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "caret_range", *session_);
    if (!node) return fail(node.error());
    const Field& field = *(*node)->spec.field;
    // The caret sits at the end of the first selection, or after the last character when there is
    // none. With 5 units of text, a selection from 1 to 3 puts it at 3, and no selection at 5.
    const std::size_t caret = field.selections.empty() ? field.text.size() : field.selections.front().end;
    auto range = std::make_shared<SimRange>(sim_, session_, node_, caret, caret);
    range->caret_ = true;
    return desktop::CaretRange{field.caret_active, range};
  }

 private:
  Desktop* sim_;
  SessionPtr session_;
  std::weak_ptr<Node> node_;
};

class SimLegacy final : public desktop::LegacyAccessiblePattern {
 public:
  SimLegacy(Desktop* sim, SessionPtr session, std::weak_ptr<Node> node)
      : sim_(sim), session_(std::move(session)), node_(std::move(node)) {}
  UiaResult<std::u16string> value() override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "legacy_value", *session_);
    if (!node) return fail(node.error());
    // The pattern is offered only while a legacy value exists, so the empty fallback matters only
    // if it is removed after the pattern was handed out.
    return text::to_utf16((*node)->spec.legacy_value.value_or(""));
  }

 private:
  Desktop* sim_;
  SessionPtr session_;
  std::weak_ptr<Node> node_;
};

// A light handle on a node, held weakly so that a client's reference does not keep a removed
// element alive. Several handles may stand for one node; compare_elements tells whether they do.
// Simple properties go through read() and patterns through pattern(), which do the locking and the
// entry check.
class SimElement final : public desktop::Element {
 public:
  SimElement(Desktop* sim, SessionPtr session, std::shared_ptr<Node> node)
      : sim_(sim), session_(std::move(session)), node_(node) {}

  // Null once the node is gone. It takes no lock itself; the walker and compare_elements call it
  // with the model lock held.
  std::shared_ptr<Node> node() const { return node_.lock(); }

  UiaResult<desktop::ProcessId> process_id() override {
    return read("process_id", [](Node& n) { return n.pid; });
  }
  UiaResult<int> control_type() override {
    return read("control_type", [](Node& n) { return n.spec.control_type; });
  }
  UiaResult<std::u16string> name() override {
    return read("name", [](Node& n) { return text::to_utf16(n.spec.name); });
  }
  UiaResult<std::u16string> help_text() override {
    return read("help_text", [](Node& n) { return text::to_utf16(n.spec.help_text); });
  }
  UiaResult<std::u16string> class_name() override {
    return read("class_name", [](Node& n) { return text::to_utf16(n.spec.class_name); });
  }
  UiaResult<desktop::ElementPtr> labeled_by() override {
    // An element without a label is a success with a null pointer, so callers must test the
    // pointer as well as the result.
    return read("labeled_by", [this](Node& n) { return n.label ? wrap(sim_, session_, n.label) : nullptr; });
  }
  UiaResult<bool> is_password() override {
    return read("is_password", [](Node& n) { return n.spec.password; });
  }
  UiaResult<bool> is_enabled() override {
    return read("is_enabled", [](Node& n) { return n.spec.enabled; });
  }
  UiaResult<bool> is_keyboard_focusable() override {
    return read("is_keyboard_focusable", [](Node& n) { return n.spec.focusable; });
  }
  UiaResult<bool> has_keyboard_focus() override {
    return read("has_keyboard_focus", [this](Node& n) {
      // Being the focused node of its window is not enough: that window must also be in the
      // foreground. The address comparison is for identity, not for equal contents.
      return sim_->foreground_locked() == n.window && sim_->focused_node(n.window).get() == &n;
    });
  }
  UiaResult<bool> is_offscreen() override {
    return read("is_offscreen", [](Node& n) { return n.spec.offscreen; });
  }
  UiaResult<desktop::Rect> bounding_rectangle() override {
    return read("bounding_rectangle", [this](Node& n) { return sim_->to_thread(n.rect); });
  }
  UiaResult<std::vector<std::int32_t>> runtime_id() override {
    return read("runtime_id", [](Node& n) { return n.runtime_id; });
  }
  UiaResult<void> set_focus() override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "set_focus", *session_);
    if (!node) return fail(node.error());
    // Refused before the focus is touched, so a failed call leaves it where it was.
    if (!(*node)->spec.enabled || !(*node)->spec.focusable) return fail(UiaError::Failed);
    sim_->set_focused_node(*node);
    return {};
  }
  UiaResult<std::vector<desktop::ElementPtr>> find_all(desktop::TreeScope scope,
                                                        const desktop::Condition& condition) override {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, "find_all", *session_);
    if (!node) return fail(node.error());
    std::vector<desktop::ElementPtr> found;
    auto matches = [&](const Node& n) {
      // A condition of any kind other than True is treated as a comparison of control types.
      return condition.kind == desktop::Condition::Kind::True || n.spec.control_type == condition.control_type;
    };
    // Walks depth first, a parent before its children and siblings in order. The lambda receives
    // itself as `self` because it cannot name itself to recurse. An element that does not match is
    // still descended into when `deep` is set.
    auto visit = [&](auto& self, const std::shared_ptr<Node>& n, bool include, bool deep) -> void {
      if (include && matches(*n)) found.push_back(wrap(sim_, session_, n));
      for (const auto& child : n->children) {
        if (deep) self(self, child, true, true);
        else if (matches(*child)) found.push_back(wrap(sim_, session_, child));
      }
    };
    // For A with child B and grandchild C, Subtree finds A, B and C, Children finds B, and another
    // scope finds B and C without the starting element.
    visit(visit, *node, scope == desktop::TreeScope::Subtree, scope != desktop::TreeScope::Children);
    return found;
  }

  UiaResult<std::shared_ptr<desktop::ValuePattern>> value_pattern() override {
    return pattern<desktop::ValuePattern, SimValue>("value_pattern", [](Node& n) { return n.spec.value_pattern; });
  }
  UiaResult<std::shared_ptr<desktop::TextPattern>> text_pattern() override {
    // The flag alone is not enough: without a field SimText would have no text to work on.
    return pattern<desktop::TextPattern, SimText>("text_pattern",
                                                  [](Node& n) { return n.spec.text_pattern && n.spec.field; });
  }
  UiaResult<std::shared_ptr<desktop::TextPattern2>> text_pattern2() override {
    return pattern<desktop::TextPattern2, SimText>("text_pattern2",
                                                   [](Node& n) { return n.spec.text_pattern2 && n.spec.field; });
  }
  UiaResult<std::shared_ptr<desktop::LegacyAccessiblePattern>> legacy_pattern() override {
    return pattern<desktop::LegacyAccessiblePattern, SimLegacy>(
        "legacy_pattern", [](Node& n) { return n.spec.legacy_value.has_value(); });
  }

 private:
  // The result type follows from what `fn` returns. `fn` runs under the model lock, and the local
  // `node` keeps the element alive until it has finished.
  template <typename Fn>
  auto read(const char* call, Fn&& fn) -> UiaResult<decltype(fn(std::declval<Node&>()))> {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, call, *session_);
    if (!node) return fail(node.error());
    return fn(**node);
  }
  template <typename Port, typename Impl, typename Offered>
  UiaResult<std::shared_ptr<Port>> pattern(const char* call, Offered&& offered) {
    Lock lock(sim_->lock());
    auto node = sim_->enter_element(node_, call, *session_);
    if (!node) return fail(node.error());
    // A pattern that is not offered is a success with a null pointer; an error means that the
    // element itself could not be entered.
    if (!offered(**node)) return std::shared_ptr<Port>();
    return std::shared_ptr<Port>(std::make_shared<Impl>(sim_, session_, node_));
  }

  Desktop* sim_;
  SessionPtr session_;
  std::weak_ptr<Node> node_;
};

// Makes a new handle each time, so pointer equality of elements says nothing about identity.
// Callers check for a null node first.
desktop::ElementPtr wrap(Desktop* sim, const SessionPtr& session, const std::shared_ptr<Node>& node) {
  return std::make_shared<SimElement>(sim, session, node);
}

// Null has two causes, an element of another implementation and a node that no longer exists, and
// callers cannot tell them apart.
std::shared_ptr<Node> node_of(desktop::Element& element) {
  auto* sim_element = dynamic_cast<SimElement*>(&element);
  return sim_element == nullptr ? nullptr : sim_element->node();
}

// Keeps no position: each step starts from the element passed in, so one walker can serve several
// walks.
class SimWalker final : public desktop::TreeWalker {
 public:
  SimWalker(Desktop* sim, SessionPtr session) : sim_(sim), session_(std::move(session)) {}
  UiaResult<desktop::ElementPtr> parent(desktop::Element& element) override {
    return step(element, "walker_parent", [](const std::shared_ptr<Node>& n) { return n->parent.lock(); });
  }
  UiaResult<desktop::ElementPtr> first_child(desktop::Element& element) override {
    return step(element, "walker_first_child", [](const std::shared_ptr<Node>& n) {
      return n->children.empty() ? nullptr : n->children.front();
    });
  }
  UiaResult<desktop::ElementPtr> next_sibling(desktop::Element& element) override {
    return step(element, "walker_next_sibling", [](const std::shared_ptr<Node>& n) -> std::shared_ptr<Node> {
      auto parent = n->parent.lock();
      if (!parent) return nullptr;
      auto& siblings = parent->children;
      auto it = std::find(siblings.begin(), siblings.end(), n);
      // The first test must come before the increment, since moving past end() is undefined. Among
      // children a, b, c, the step from b gives c and the step from c gives null.
      if (it == siblings.end() || ++it == siblings.end()) return nullptr;
      return *it;
    });
  }

 private:
  template <typename Fn>
  UiaResult<desktop::ElementPtr> step(desktop::Element& element, const char* call, Fn&& fn) {
    Lock lock(sim_->lock());
    // The walker's own session is used, not the one the element came with, and the element
    // returned carries it on.
    auto node = sim_->enter_element(node_of(element), call, *session_);
    if (!node) return fail(node.error());
    auto next = fn(*node);
    // Running out of tree is a success with a null element, which is how a walk knows that it has
    // ended.
    return next ? wrap(sim_, session_, next) : nullptr;
  }
  Desktop* sim_;
  SessionPtr session_;
};

// The root of a client's objects. Its session is shared by pointer with the elements, patterns,
// ranges and walkers obtained from it, so a timeout set later is also seen through those handed
// out before.
class SimAutomation final : public desktop::Automation {
 public:
  SimAutomation(Desktop* sim, bool timeouts) : sim_(sim), session_(std::make_shared<Desktop::Session>()),
                                               timeouts_(timeouts) {}
  bool set_connection_timeout(std::chrono::milliseconds timeout) override {
    Lock lock(sim_->lock());
    sim_->enter("set_connection_timeout", true);
    // Without timeout support the session keeps its values, and false tells the caller so.
    if (!timeouts_) return false;
    session_->connection_timeout = timeout;
    return true;
  }
  bool set_transaction_timeout(std::chrono::milliseconds timeout) override {
    Lock lock(sim_->lock());
    sim_->enter("set_transaction_timeout", true);
    if (!timeouts_) return false;
    session_->transaction_timeout = timeout;
    return true;
  }
  bool supports_timeouts() override { return timeouts_; }
  UiaResult<desktop::ElementPtr> focused_element() override {
    Lock lock(sim_->lock());
    sim_->enter("focused_element", true);
    // A missing automation tree is reported as NotSupported, which keeps it apart from the plain
    // Failed of a desktop with nothing focused.
    if (!sim_->automation_tree_locked()) return fail(UiaError::NotSupported);
    const desktop::WindowHandle foreground = sim_->foreground_locked();
    auto node = sim_->focused_node(foreground);
    if (!node) return fail();
    if (node->spec.hung) {
      // A hung element uses up the whole transaction timeout on the simulation's clock before the
      // error, so a caller sees the time pass as well as the failure.
      sim_->clock().sleep_for(session_->transaction_timeout);
      return fail(UiaError::TimedOut);
    }
    return wrap(sim_, session_, node);
  }
  UiaResult<desktop::ElementPtr> element_from_window(desktop::WindowHandle window) override {
    Lock lock(sim_->lock());
    sim_->enter("element_from_window", true);
    if (!sim_->automation_tree_locked()) return fail(UiaError::NotSupported);
    auto node = sim_->root_node(window);
    if (!node) return fail();
    return wrap(sim_, session_, node);
  }
  UiaResult<bool> compare_elements(desktop::Element& a, desktop::Element& b) override {
    Lock lock(sim_->lock());
    sim_->enter("compare_elements", true);
    auto na = node_of(a);
    auto nb = node_of(b);
    // Without this test two elements whose nodes are gone would compare equal, null to null.
    if (!na || !nb) return fail(UiaError::ElementNotAvailable);
    return na == nb;
  }
  UiaResult<std::shared_ptr<desktop::TreeWalker>> control_view_walker() override {
    Lock lock(sim_->lock());
    sim_->enter("control_view_walker", true);
    return std::shared_ptr<desktop::TreeWalker>(std::make_shared<SimWalker>(sim_, session_));
  }

 private:
  Desktop* sim_;
  SessionPtr session_;
  bool timeouts_;
};

}  // namespace

// Gives null when automation is switched off or COM has not been initialised, so a caller has to
// do that first. The result and what it hands out keep a plain pointer to this Desktop and must
// not be used after it is destroyed.
std::shared_ptr<desktop::Automation> Desktop::create_automation() {
  std::lock_guard lock(mutex_);
  enter("create_automation", false);
  if (!automation_available_ || com_depth() == 0) return nullptr;
  return std::make_shared<SimAutomation>(this, timeouts_supported_);
}

}  // namespace sim
