// The clipboard's Windows-shaped calls over the CLIPBOARD selection. Plain text is the UTF-16
// format, carried as UTF8_STRING (with the other text targets derived from it); every other
// target is a registered format named after the target, its bytes kept as they came.
#include "platform/desktop/x11/x11_desktop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "platform/desktop/x11/clipboard_server.h"
#include "platform/desktop/x11/connection.h"
#include "platform/text/unicode.h"

namespace desktop::x11 {
namespace {

namespace cf = clipboard_format;

// The system's codes for the failures the callers tell apart only by text.
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kNotEnoughMemory = 8;
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kNotSupported = 50;
constexpr std::uint32_t kClipboardNotOpen = 1418;
constexpr std::uint32_t kNoData = 232;

// The text targets, in the order a reader prefers them.
constexpr const char* kUtf8 = "UTF8_STRING";
constexpr const char* kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING"};

// Kernel thread ids are never 0, which lets open_thread_ use 0 for "nobody has the clipboard
// open".
ThreadId this_thread() { return static_cast<ThreadId>(::syscall(SYS_gettid)); }

std::vector<std::byte> to_bytes(std::string_view s) {
  auto* p = reinterpret_cast<const std::byte*>(s.data());
  return {p, p + s.size()};
}

// UTF-8 text as the clipboard's UTF-16 block: units and one terminating NUL.
std::vector<std::byte> utf16_block(std::string_view utf8) {
  // The added NUL means even empty text gives a 2-byte block, which global_lock can hand out; "hi"
  // gives 3 units, 6 bytes.
  std::u16string units = text::to_utf16(utf8);
  units.push_back(u'\0');
  std::vector<std::byte> bytes(units.size() * 2);
  std::memcpy(bytes.data(), units.data(), bytes.size());
  return bytes;
}

// A UTF-16 block back to UTF-8, up to its first NUL.
std::string utf8_of_block(const std::vector<std::byte>& bytes) {
  // The division drops an odd trailing byte: 7 bytes give 3 units, and the copy below then takes
  // only 6 bytes.
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), units.size() * 2);
  if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  return text::to_utf8(units);
}

// STRING is Latin-1: offered only when the text fits it.
std::optional<std::string> latin1(std::string_view utf8) {
  std::string out;
  for (char32_t c : text::to_utf32(utf8)) {
    // One character above U+00FF rejects the whole text: "é" (U+00E9) becomes the byte 0xE9, but a
    // text with "€" (U+20AC) gives nothing rather than a lossy copy.
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::u32string wide;
  // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 must become
  // U+00E9.
  for (char c : bytes) wide.push_back(static_cast<unsigned char>(c));
  return text::from_utf32(wide);
}

SystemError not_open() { return SystemError{kClipboardNotOpen, "Thread does not have a clipboard open."}; }

}  // namespace

// ---- memory blocks -----------------------------------------------------------------------------

DataHandle X11Desktop::new_block(std::vector<std::byte> bytes, bool clipboard_owned) {
  // Handles are keys into blocks_, not addresses, and advance by 0x10 so that one is not reused
  // after its block is gone. The clipboard_owned flag decides who may end the block's life:
  // global_free for the caller's blocks, drop_clipboard_blocks for the clipboard's.
  std::lock_guard lock(memory_mutex_);
  const DataHandle handle = next_block_;
  next_block_ += 0x10;
  blocks_[handle] = Block{std::move(bytes), 0, clipboard_owned};
  return handle;
}

std::expected<DataHandle, SystemError> X11Desktop::global_alloc(std::size_t bytes) {
  try {
    // The vector value-initialises its elements, so a fresh block is zero-filled.
    return new_block(std::vector<std::byte>(bytes), false);
  } catch (const std::bad_alloc&) {
    return std::unexpected(SystemError{kNotEnoughMemory, "Not enough memory resources are available."});
  }
}

// The returned pointer leads into the block's own buffer and outlives the mutex, but it is valid
// only until the block is erased or its bytes are handed to clipboard_set_data. An unknown handle
// and an empty block both give null, and neither raises the lock count.
std::byte* X11Desktop::global_lock(DataHandle block) {
  std::lock_guard lock(memory_mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second.bytes.empty()) return nullptr;
  ++it->second.locks;
  return it->second.bytes.data();
}

bool X11Desktop::global_unlock(DataHandle block) {
  std::lock_guard lock(memory_mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second.locks == 0) return false;
  --it->second.locks;
  return true;
}

std::size_t X11Desktop::global_size(DataHandle block) {
  std::lock_guard lock(memory_mutex_);
  auto it = blocks_.find(block);
  return it == blocks_.end() ? 0 : it->second.bytes.size();
}

bool X11Desktop::global_free(DataHandle block) {
  std::lock_guard lock(memory_mutex_);
  auto it = blocks_.find(block);
  // Blocks returned by clipboard_get_data belong to the clipboard, so a caller cannot free them;
  // they go when the clipboard is closed or emptied.
  if (it == blocks_.end() || it->second.clipboard_owned) return false;
  blocks_.erase(it);
  return true;
}

void X11Desktop::drop_clipboard_blocks() {
  std::lock_guard lock(memory_mutex_);
  std::erase_if(blocks_, [](const auto& entry) { return entry.second.clipboard_owned; });
}

// ---- formats -----------------------------------------------------------------------------------

ClipboardFormat X11Desktop::format_for_target(const std::string& target) {
  if (target == kUtf8) return cf::UnicodeText;
  std::lock_guard lock(clipboard_mutex_);
  // Ids are handed out on first sight and kept, so a target has the same format across calls. The
  // next id is RegisteredFirst plus the number of names known: the first target gets
  // RegisteredFirst, the second RegisteredFirst + 1. Both maps must grow together and keep their
  // entries, or ids would repeat.
  auto [it, added] = format_ids_.try_emplace(target, 0);
  if (added) {
    it->second = cf::RegisteredFirst + static_cast<ClipboardFormat>(format_names_.size());
    format_names_[it->second] = target;
  }
  return it->second;
}

std::optional<std::string> X11Desktop::target_for_format(ClipboardFormat format) {
  if (format == cf::UnicodeText) return std::string(kUtf8);
  std::lock_guard lock(clipboard_mutex_);
  auto it = format_names_.find(format);
  if (it == format_names_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::u16string> X11Desktop::clipboard_format_name(ClipboardFormat format) {
  // Formats below the registered range have no name, and that includes UnicodeText although
  // target_for_format knows a target for it.
  if (format < cf::RegisteredFirst) return std::nullopt;
  auto name = target_for_format(format);
  if (!name) return std::nullopt;
  return text::to_utf16(*name);
}

std::optional<ClipboardFormat> X11Desktop::clipboard_register_format(std::u16string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string target = text::to_utf8(name);
  // A registered name is always a registered format, even the text target's.
  if (target == kUtf8) {
    // format_for_target would answer UnicodeText for this name, so the id is allotted here, by the
    // same counting. The lock must end before format_for_target is called on the other path, since
    // that method takes it too.
    std::lock_guard lock(clipboard_mutex_);
    auto [it, added] = format_ids_.try_emplace(target, 0);
    if (added) {
      it->second = cf::RegisteredFirst + static_cast<ClipboardFormat>(format_names_.size());
      format_names_[it->second] = target;
    }
    return it->second;
  }
  return format_for_target(target);
}

// ---- open, empty, enumerate, read, write -------------------------------------------------------

bool X11Desktop::holds_clipboard() {
  std::lock_guard lock(clipboard_mutex_);
  // Being open is tied to the calling thread: another thread of this process gets false while this
  // one has the clipboard open.
  return open_thread_ != 0 && open_thread_ == this_thread();
}

std::expected<void, SystemError> X11Desktop::clipboard_open(WindowHandle window) {
  std::lock_guard lock(clipboard_mutex_);
  const ThreadId me = this_thread();
  // The thread that has the clipboard open may open it again, which merely replaces the window.
  // Opens are not counted, so a single close ends them all.
  if (open_thread_ != 0 && open_thread_ != me) return std::unexpected(SystemError{kAccessDenied, "Access is denied."});
  open_thread_ = me;
  open_window_ = window;
  return {};
}

bool X11Desktop::clipboard_close() {
  {
    std::lock_guard lock(clipboard_mutex_);
    if (open_thread_ == 0 || open_thread_ != this_thread()) return false;
    open_thread_ = 0;
    open_window_ = 0;
    open_formats_.reset();
  }
  // Runs after clipboard_mutex_ is released; the methods here do not hold it together with
  // memory_mutex_, which leaves no lock order to get wrong. From here on, handles that
  // clipboard_get_data returned are invalid.
  drop_clipboard_blocks();
  return true;
}

std::expected<void, SystemError> X11Desktop::clipboard_empty() {
  if (!holds_clipboard()) return std::unexpected(not_open());
  drop_clipboard_blocks();
  // Ownership comes first, so a refusal leaves pending_ as it was. clipboard_set_data needs this
  // ownership, which makes the order for a writer open, empty, set data, close.
  if (!clipboard_->take_ownership()) return std::unexpected(SystemError{kAccessDenied, "Access is denied."});
  std::lock_guard lock(clipboard_mutex_);
  pending_.clear();
  open_formats_.reset();
  // The selection is really held by the server's own window; the window named at open is
  // remembered so that clipboard_owner can report it.
  owner_window_ = open_window_;
  return {};
}

// Walks the formats: 0 asks for the first one, each answer is passed back to get the next, and 0
// comes back at the end. The list is built on the first call and kept until close or empty, so a
// walk stays consistent even if another program changes the clipboard meanwhile.
std::expected<ClipboardFormat, SystemError> X11Desktop::clipboard_next_format(ClipboardFormat after) {
  if (!holds_clipboard()) return std::unexpected(not_open());
  std::optional<std::vector<ClipboardFormat>> formats;
  {
    std::lock_guard lock(clipboard_mutex_);
    formats = open_formats_;
  }
  if (!formats) {
    formats.emplace();
    // While we own the selection our own pending formats are the answer, in the order they were
    // set, and no other program has to be asked.
    if (clipboard_->owns()) {
      std::lock_guard lock(clipboard_mutex_);
      for (const auto& [format, bytes] : pending_) formats->push_back(format);
    } else {
      auto targets = clipboard_->targets();
      if (!targets) return std::unexpected(SystemError{kNoData, "The clipboard owner did not answer."});
      bool utf8 = false, other_text = false;
      for (const auto& target : *targets) {
        utf8 = utf8 || target == kUtf8;
        other_text = other_text || std::ranges::find(kTextTargets, target) != std::end(kTextTargets);
        formats->push_back(format_for_target(target));
      }
      // Text offered only in an older form is still offered as Unicode text, derived on read.
      if (!utf8 && other_text) formats->push_back(cf::UnicodeText);
    }
    std::lock_guard lock(clipboard_mutex_);
    open_formats_ = formats;
  }
  if (after == 0) return formats->empty() ? 0 : formats->front();
  auto it = std::ranges::find(*formats, after);
  // An unknown format and the last one both end the walk with 0.
  if (it == formats->end() || ++it == formats->end()) return 0;
  return *it;
}

// Copies the data into a new clipboard-owned block, valid until the clipboard is closed or
// emptied. Our own data comes from pending_; another owner's is fetched through the selection,
// which can block until that owner answers or the wait runs out.
std::expected<DataHandle, SystemError> X11Desktop::clipboard_get_data(ClipboardFormat format) {
  if (!holds_clipboard()) return std::unexpected(not_open());
  const SystemError none{kNoData, "The clipboard holds no data in this format."};
  if (clipboard_->owns()) {
    std::optional<std::vector<std::byte>> copy;
    {
      std::lock_guard lock(clipboard_mutex_);
      for (const auto& [held, bytes] : pending_) {
        if (held == format) copy = bytes;
      }
    }
    if (!copy) return std::unexpected(none);
    return new_block(std::move(*copy), true);
  }
  if (format == cf::UnicodeText) {
    for (const char* target : kTextTargets) {
      auto data = clipboard_->fetch(target);
      // A missing answer, or one that is not made of 8-bit items, moves on to the next text target
      // instead of failing the read.
      if (!data || data->format != 8) continue;
      std::string utf8(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size());
      // The type of the answer decides the decoding, not the target asked for, because an owner
      // may answer TEXT with Latin-1 typed STRING. There the byte 0xE9 must become the two bytes
      // C3 A9.
      if (data->type == "STRING") utf8 = latin1_to_utf8(utf8);
      return new_block(utf16_block(utf8), true);
    }
    return std::unexpected(none);
  }
  auto target = target_for_format(format);
  if (!target) return std::unexpected(none);
  auto data = clipboard_->fetch(*target);
  if (!data) return std::unexpected(none);
  {
    std::lock_guard lock(clipboard_mutex_);
    // Remembers the type and item size the owner used, so that clipboard_set_data can offer this
    // target again in the same shape, for instance as 32-bit items.
    target_types_[*target] = {data->type, data->format};
  }
  return new_block(std::move(data->bytes), true);
}

// On success the block passes to the clipboard: its bytes are moved out and the handle ceases to
// exist, so the caller must not free it. All the failure returns come before that move and leave
// the block with the caller.
std::expected<void, SystemError> X11Desktop::clipboard_set_data(ClipboardFormat format, DataHandle data) {
  if (!holds_clipboard()) return std::unexpected(not_open());
  if (format != cf::UnicodeText && format < cf::RegisteredFirst) {
    return std::unexpected(SystemError{kNotSupported, "This clipboard format is not supported here."});
  }
  // target_for_format takes clipboard_mutex_ itself, so this check has to stay outside the locked
  // section below.
  if (!target_for_format(format)) return std::unexpected(SystemError{kInvalidHandle, "The format is not registered."});
  if (!clipboard_->owns()) return std::unexpected(SystemError{kAccessDenied, "Access is denied."});
  std::vector<std::byte> bytes;
  {
    std::lock_guard lock(memory_mutex_);
    auto it = blocks_.find(data);
    if (it == blocks_.end() || it->second.clipboard_owned) {
      return std::unexpected(SystemError{kInvalidHandle, "The handle is invalid."});
    }
    bytes = std::move(it->second.bytes);
    blocks_.erase(it);
  }
  std::vector<SelectionData> served;
  {
    std::lock_guard lock(clipboard_mutex_);
    // Setting a format twice replaces the earlier data, so pending_ holds at most one entry per
    // format.
    std::erase_if(pending_, [&](const auto& entry) { return entry.first == format; });
    pending_.emplace_back(format, std::move(bytes));
    std::vector<std::string> explicit_targets;
    // Registered formats go first, because explicit_targets must be complete before the text
    // targets are derived in the second loop, whatever order the caller set them in.
    for (const auto& [held, held_bytes] : pending_) {
      if (held == cf::UnicodeText) continue;
      const std::string& target = format_names_[held];
      explicit_targets.push_back(target);
      auto type = target_types_.find(target);
      // A target that has not been read from another owner is served with its own name as type and
      // as 8-bit items.
      SelectionData entry{target, type == target_types_.end() ? target : type->second.first,
                          type == target_types_.end() ? 8 : type->second.second, held_bytes};
      served.push_back(std::move(entry));
    }
    for (const auto& [held, held_bytes] : pending_) {
      if (held != cf::UnicodeText) continue;
      // The other text targets come from the Unicode text unless they were set themselves.
      const std::string utf8 = utf8_of_block(held_bytes);
      auto add = [&](const char* target, const char* type, std::string_view value) {
        if (std::ranges::find(explicit_targets, target) != explicit_targets.end()) return;
        served.push_back(SelectionData{target, type, 8, to_bytes(value)});
      };
      add(kUtf8, kUtf8, utf8);
      add("text/plain;charset=utf-8", "text/plain;charset=utf-8", utf8);
      // TEXT lets the owner choose the encoding, so it is answered as UTF-8 with the type saying
      // so; STRING is left out when the text does not fit Latin-1.
      add("TEXT", kUtf8, utf8);
      if (auto narrow = latin1(utf8)) add("STRING", "STRING", *narrow);
    }
  }
  // The whole list is sent on each call because serve replaces what was offered before. It blocks
  // on the server's thread, so clipboard_mutex_ is released first.
  clipboard_->serve(std::move(served));
  return {};
}

std::uint32_t X11Desktop::clipboard_sequence() { return clipboard_->sequence(); }

WindowHandle X11Desktop::clipboard_owner() {
  const ::Window owner = clipboard_->owner();
  if (owner == None) return 0;
  // The server's window means little to callers, so our own ownership is reported as the window
  // that was open when the clipboard was emptied.
  if (owner == clipboard_->window()) {
    std::lock_guard lock(clipboard_mutex_);
    return owner_window_;
  }
  return static_cast<WindowHandle>(owner);
}

std::optional<ProcessId> X11Desktop::clipboard_owner_process() {
  const ::Window owner = clipboard_->owner();
  if (owner == None) return std::nullopt;
  if (owner == clipboard_->window()) return current_process_id();
  std::lock_guard lock(x_->mutex);
  // An owner whose process cannot be told gives 0, while nothing at all means that the clipboard
  // has no owner.
  return static_cast<ProcessId>(x_->window_pid(owner).value_or(0));
}

std::optional<std::uint32_t> X11Desktop::clipboard_reads() { return clipboard_->reads(); }

// ---- graphic formats: the selection carries none of them ---------------------------------------

std::expected<DataHandle, SystemError> X11Desktop::clipboard_duplicate_data(DataHandle data, ClipboardFormat format) {
  // The copy belongs to the caller: it outlives clipboard_close and must be released with
  // global_free or handed to clipboard_set_data. The source may be a clipboard-owned block.
  if (format != cf::UnicodeText && format < cf::RegisteredFirst) {
    return std::unexpected(SystemError{kNotSupported, "This clipboard format is not supported here."});
  }
  std::vector<std::byte> copy;
  {
    std::lock_guard lock(memory_mutex_);
    auto it = blocks_.find(data);
    if (it == blocks_.end()) return std::unexpected(SystemError{kInvalidHandle, "The handle is invalid."});
    copy = it->second.bytes;
  }
  return new_block(std::move(copy), false);
}

std::expected<DataHandle, SystemError> X11Desktop::clipboard_copy_enh_metafile(DataHandle) {
  return std::unexpected(SystemError{kNotSupported, "Metafiles are not supported here."});
}
bool X11Desktop::clipboard_delete_object(DataHandle) { return false; }
bool X11Desktop::clipboard_delete_metafile(DataHandle) { return false; }
bool X11Desktop::clipboard_delete_enh_metafile(DataHandle) { return false; }

}  // namespace desktop::x11
