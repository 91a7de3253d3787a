// The simulated clipboard and its handle accounting.
#include "platform/sim/clipboard.h"

#include <fmt/format.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/sys/fatal.h"
#include "platform/text/unicode.h"

namespace sim {

using desktop::ClipboardFormat;
using desktop::DataHandle;
using desktop::SystemError;
namespace cf = desktop::clipboard_format;

namespace {

// Plays the system clipboard in memory, for the program's calls and for tests acting as other
// applications. Content is a list of slots, each naming a format and a handle into objects_, where
// every block, bitmap or metafile records whether the program or the clipboard holds it. Program
// calls take the mutex, then go through enter, which counts them, lets due events happen and runs
// a test's hook. Misused handles are collected as faults instead of stopping the call, and
// handle_problems reports them with any leaks. Content calls need clipboard_open first, on the
// same thread.
constexpr std::byte kFill{0x5A};
constexpr std::int32_t kMapModeAnisotropic = 8;

SystemError access_denied() { return {Clipboard::kAccessDenied, "Отказано в доступе."}; }
SystemError not_open() { return {Clipboard::kClipboardNotOpen, "Буфер обмена не открыт."}; }
SystemError invalid_handle() { return {Clipboard::kInvalidHandle, "Неверный дескриптор."}; }
SystemError invalid_parameter() { return {Clipboard::kInvalidParameter, "Параметр задан неверно."}; }
SystemError not_found() { return {Clipboard::kNotFound, "Элемент не найден."}; }

// The empty case skips memcpy because an empty view may have a null data pointer, which memcpy
// must not be given even for zero bytes.
std::vector<std::byte> to_bytes(std::string_view s) {
  std::vector<std::byte> out(s.size());
  if (!s.empty()) std::memcpy(out.data(), s.data(), s.size());
  return out;
}

std::string to_string(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool is_text_format(ClipboardFormat format) {
  return format == cf::UnicodeText || format == cf::Text || format == cf::OemText;
}

// The 8-bit code pages of a Russian system.
const char* code_page(ClipboardFormat format) { return format == cf::OemText ? "ibm-866" : "windows-1251"; }

// Joins byte pairs with the low byte first and stops at the first zero unit: 41 00 42 00 00 00
// gives "AB". An odd last byte is ignored, and data without a terminator is read to its end.
std::u16string units_to_nul(const std::vector<std::byte>& bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(std::to_integer<unsigned>(bytes[i]) |
                                          (std::to_integer<unsigned>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

std::u16string decode_8bit(const std::vector<std::byte>& bytes, ClipboardFormat format) {
  std::string chars = to_string(bytes);
  // Text ends at the first NUL. Without one, find returns npos and substr keeps the whole string.
  chars = chars.substr(0, chars.find('\0'));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(code_page(format), &status), &ucnv_close);
  if (U_FAILURE(status)) throw sys::FatalError("code page converter unavailable");
  std::u16string out(chars.size() * 2 + 1, u'\0');
  std::int32_t n = ucnv_toUChars(conv.get(), out.data(), static_cast<std::int32_t>(out.size()), chars.data(),
                                 static_cast<std::int32_t>(chars.size()), &status);
  // A buffer that turned out too small would also show up here, since ICU reports overflow as a
  // failure status.
  if (U_FAILURE(status)) throw sys::FatalError("code page conversion failed");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string encode_8bit(const std::u16string& units, ClipboardFormat format) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(code_page(format), &status), &ucnv_close);
  if (U_FAILURE(status)) throw sys::FatalError("code page converter unavailable");
  // Characters the code page lacks become "?" in place of the converter's own substitute. A
  // failure here is caught by the check after the conversion, because ICU functions do nothing
  // when handed a failed status.
  ucnv_setSubstChars(conv.get(), "?", 1, &status);
  std::string out(units.size() * 2 + 1, '\0');
  std::int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<std::int32_t>(out.size()), units.data(),
                                   static_cast<std::int32_t>(units.size()), &status);
  if (U_FAILURE(status)) throw sys::FatalError("code page conversion failed");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// Writes the low byte first whatever the host's byte order, matching units_to_nul: U+0410 becomes
// 10 04. No terminator is added; callers that need one append it to the units beforehand.
std::string utf16_bytes(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t unit : units) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

ClipItem unicode_text_item(std::string_view utf8) {
  std::u16string units = text::to_utf16(utf8);
  // The terminator is part of the stored data, so "Hi" takes six bytes.
  units.push_back(u'\0');
  return {cf::UnicodeText, utf16_bytes(units), std::nullopt};
}

Clipboard::Clipboard(sys::Clock& clock) : clock_(clock) {}
Clipboard::~Clipboard() = default;

// ---- test side ---------------------------------------------------------------------------------

void Clipboard::add_window(desktop::WindowHandle window, desktop::ProcessId pid) {
  std::lock_guard lock(mutex_);
  // Consulted by clipboard_owner_process only while no lookup function is set. Adding a window
  // again replaces its process.
  processes_[window] = pid;
}

// Once set, the lookup replaces the add_window table entirely. It is called without mutex_ held.
void Clipboard::set_window_process_lookup(
    std::function<std::optional<desktop::ProcessId>(desktop::WindowHandle)> lookup) {
  std::lock_guard lock(mutex_);
  process_lookup_ = std::move(lookup);
}

// Acts as another application doing open, empty, set and close in one step. The sequence rises by
// one for the emptying and one per item, plus one if closing counts: two items give 3 or 4. A
// format listed twice keeps the later item, as put_slot replaces the earlier one.
void Clipboard::copy(desktop::WindowHandle window, const std::vector<ClipItem>& items) {
  std::lock_guard lock(mutex_);
  // A takeover that is already due belongs to the old content, so it has to happen before that
  // content is replaced.
  settle();
  if (open_) throw sys::FatalError("another application cannot copy while the clipboard is open");
  free_content();
  owner_ = window;
  changed();
  for (const ClipItem& item : items) {
    put_slot(item.format, make_item(item, Holder::Clipboard), false);
    changed();
  }
  if (close_counts_as_change_) ++sequence_;
  if (manager_ != 0 && window != manager_) takeover_at_ = clock_.now() + manager_delay_;
  // With a manager delay of zero the takeover is due at once and happens here, unless a hold
  // blocks it.
  settle();
}

// Until the clock reaches the end time, clipboard_open fails with access denied and any takeover
// waits. A second call replaces the first hold.
void Clipboard::hold_open(desktop::WindowHandle window, sys::Duration duration) {
  std::lock_guard lock(mutex_);
  busy_window_ = window;
  busy_until_ = clock_.now() + duration;
}

// Applies to changes made from now on, since the takeover time is computed when content changes.
// Window 0 means that no further takeover gets scheduled.
void Clipboard::set_manager(desktop::WindowHandle window, sys::Duration delay) {
  std::lock_guard lock(mutex_);
  manager_ = window;
  manager_delay_ = delay;
}

// Makes one call fail after letting `skip` calls through: with skip 2 the first two pass and the
// third fails. Just those calls count that get as far as injected, so one refused earlier, say
// because the clipboard is not open, uses nothing up.
void Clipboard::fail_call(const std::string& call, SystemError error, int skip) {
  std::lock_guard lock(mutex_);
  failures_.emplace(call, Failure{std::move(error), skip});
}

// The action runs once, inside enter, with mutex_ held and before the call does its own work. A
// test can thus change the state at the last moment before a given call.
void Clipboard::before_next(const std::string& call, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  hooks_.emplace(call, std::move(action));
}

std::vector<ClipboardFormat> Clipboard::formats() {
  std::lock_guard lock(mutex_);
  settle();
  std::vector<ClipboardFormat> out;
  for (const Slot& slot : slots_) out.push_back(slot.format);
  // Text formats that were already rendered are slots by now and came out of the loop above, so
  // none is listed twice.
  for (ClipboardFormat format : offered_synthesised()) out.push_back(format);
  return out;
}

// Reads without side effects on the slots: a synthesised format is rendered for the answer but not
// stored, unlike in clipboard_get_data. For metafile pictures the result is the inner metafile's
// bytes, not the record. A format neither held nor offered gives nullopt.
std::optional<std::string> Clipboard::bytes(ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  settle();
  if (const Slot* slot = find_slot(format)) {
    ClipItem item = read_item(*slot);
    return item.filled_size ? std::string(*item.filled_size, static_cast<char>(kFill)) : item.bytes;
  }
  auto offered = offered_synthesised();
  if (std::ranges::find(offered, format) != offered.end()) return to_string(render_text(format));
  return std::nullopt;
}

// Lists what the slots hold, so a synthesised text format appears only after clipboard_get_data
// has rendered it.
std::vector<ClipItem> Clipboard::items() {
  std::lock_guard lock(mutex_);
  settle();
  std::vector<ClipItem> out;
  for (const Slot& slot : slots_) out.push_back(read_item(slot));
  return out;
}

bool Clipboard::is_open() {
  std::lock_guard lock(mutex_);
  settle();
  return open_ || busy_until_.has_value();
}

desktop::WindowHandle Clipboard::opener() {
  std::lock_guard lock(mutex_);
  settle();
  // A hold by another application wins over the program's own opener.
  if (busy_until_) return busy_window_;
  return open_ ? opener_ : 0;
}

// Refused and failed calls are included, because enter counts before any check is made.
std::size_t Clipboard::calls(const std::string& call) {
  std::lock_guard lock(mutex_);
  auto it = call_counts_.find(call);
  return it == call_counts_.end() ? 0 : it->second;
}

std::vector<std::string> Clipboard::handle_problems() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out = faults_;
  // Freed objects stay in objects_ marked as not alive, so they are passed over here. A block
  // given away through clipboard_set_data has changed holder and is no leak.
  for (const auto& [handle, object] : objects_) {
    if (!object.alive) continue;
    if (object.holder == Holder::Program) out.push_back(fmt::format("leaked handle {:#x}", handle));
    else if (object.locks > 0) out.push_back(fmt::format("clipboard handle {:#x} left locked", handle));
  }
  return out;
}

// Takes no lock itself, as handle_problems does. Faults are not cleared by reading them, so a
// second check throws again.
void Clipboard::check_handles() {
  auto problems = handle_problems();
  if (problems.empty()) return;
  std::string all;
  for (const auto& p : problems) all += (all.empty() ? "" : "; ") + p;
  throw sys::FatalError("clipboard handles: " + all);
}

std::size_t Clipboard::live_program_handles() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(objects_, [](const auto& entry) {
    return entry.second.alive && entry.second.holder == Holder::Program;
  }));
}

// ---- memory blocks -----------------------------------------------------------------------------

std::expected<DataHandle, SystemError> Clipboard::global_alloc(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  enter("global_alloc");
  if (auto error = injected("global_alloc")) return std::unexpected(*error);
  // The vector zeroes the block. A size of 0 still yields a handle, but one that global_lock
  // refuses.
  return make(Kind::Memory, Holder::Program, std::vector<std::byte>(bytes));
}

// The pointer leads into the object's own bytes and is good until the block is freed. Each success
// adds one to the lock count and needs its own global_unlock. Null, unusable, graphic and
// zero-sized handles give a null pointer and leave the count alone.
std::byte* Clipboard::global_lock(DataHandle block) {
  std::lock_guard lock(mutex_);
  enter("global_lock");
  Object* object = live(block, "global_lock");
  if (object == nullptr || object->kind != Kind::Memory || object->size == 0) return nullptr;
  if (injected("global_lock")) return nullptr;
  // A block stored as a bare size has no bytes yet, so they must exist before data() is taken.
  materialise(*object);
  ++object->locks;
  return object->bytes.data();
}

// True means that one lock was taken off, also when the count drops to zero. False means the block
// was not locked or the handle is not usable.
bool Clipboard::global_unlock(DataHandle block) {
  std::lock_guard lock(mutex_);
  enter("global_unlock");
  Object* object = live(block, "global_unlock");
  if (object == nullptr || object->locks == 0) return false;
  --object->locks;
  return true;
}

// Reports the recorded size, which for a filled block is known before its bytes exist. Zero stands
// for null, unusable and non-memory handles alike.
std::size_t Clipboard::global_size(DataHandle block) {
  std::lock_guard lock(mutex_);
  enter("global_size");
  Object* object = live(block, "global_size");
  return object != nullptr && object->kind == Kind::Memory ? object->size : 0;
}

bool Clipboard::global_free(DataHandle block) {
  std::lock_guard lock(mutex_);
  enter("global_free");
  // Looks the handle up directly instead of through live, so that a double free and a free of
  // clipboard data each get their own fault text. Handle 0 returns false without a fault.
  auto it = objects_.find(block);
  if (it == objects_.end()) {
    if (block != 0) fault(fmt::format("global_free of unknown handle {:#x}", block));
    return false;
  }
  Object& object = it->second;
  if (!object.alive) {
    fault(fmt::format("double free of handle {:#x}", block));
    return false;
  }
  if (object.holder == Holder::Clipboard) {
    fault(fmt::format("global_free of handle {:#x} that the clipboard owns", block));
    return false;
  }
  if (object.kind != Kind::Memory) {
    fault(fmt::format("global_free of graphic object {:#x}", block));
    return false;
  }
  free_object(block);
  return true;
}

// ---- the clipboard -----------------------------------------------------------------------------

std::expected<void, SystemError> Clipboard::clipboard_open(desktop::WindowHandle window) {
  std::lock_guard lock(mutex_);
  enter("clipboard_open");
  if (auto error = injected("clipboard_open")) return std::unexpected(*error);
  if (busy_until_) return std::unexpected(access_denied());
  if (open_) {
    if (opener_thread_ == std::this_thread::get_id()) return {};
    return std::unexpected(access_denied());
  }
  open_ = true;
  opener_ = window;
  opener_thread_ = std::this_thread::get_id();
  changed_while_open_ = false;
  return {};
}

bool Clipboard::clipboard_close() {
  std::lock_guard lock(mutex_);
  enter("clipboard_close");
  if (!opened_here()) return false;
  for (const Slot& slot : slots_) {
    auto it = objects_.find(slot.data);
    if (it != objects_.end() && it->second.locks > 0) {
      fault(fmt::format("clipboard handle {:#x} still locked when the clipboard was closed", slot.data));
      // Cleared so that handle_problems does not report the same lock a second time.
      it->second.locks = 0;
    }
  }
  bool changed = changed_while_open_;
  // Has to precede settle, which performs no takeover while the clipboard is open.
  open_ = false;
  if (changed) {
    if (close_counts_as_change_) ++sequence_;
    // Needs opener_ before it is reset below. Changes by the manager itself schedule nothing,
    // otherwise its own copy would trigger another takeover.
    if (manager_ != 0 && opener_ != manager_) takeover_at_ = clock_.now() + manager_delay_;
  }
  opener_ = 0;
  changed_while_open_ = false;
  settle();
  return true;
}

std::expected<void, SystemError> Clipboard::clipboard_empty() {
  std::lock_guard lock(mutex_);
  enter("clipboard_empty");
  if (!opened_here()) return std::unexpected(not_open());
  if (auto error = injected("clipboard_empty")) return std::unexpected(*error);
  free_content();
  // This is where the program becomes owner; clipboard_set_data leaves the owner alone. Opening
  // with window 0 and emptying therefore leaves no owner.
  owner_ = opener_;
  changed();
  return {};
}

// Walks the formats one call at a time: 0 asks for the first, and a returned 0 marks the end, not
// an error. If just Unicode text was set, the calls give UnicodeText, Text, OemText, 0. An unknown
// `after` also ends the walk. Rendering a synthesised format turns it into a slot and so can move
// it forward in this order.
std::expected<ClipboardFormat, SystemError> Clipboard::clipboard_next_format(ClipboardFormat after) {
  std::lock_guard lock(mutex_);
  enter("clipboard_next_format");
  if (!opened_here()) return std::unexpected(not_open());
  if (auto error = injected("clipboard_next_format")) return std::unexpected(*error);
  std::vector<ClipboardFormat> all;
  for (const Slot& slot : slots_) all.push_back(slot.format);
  for (ClipboardFormat format : offered_synthesised()) all.push_back(format);
  if (after == 0) return all.empty() ? 0 : all.front();
  auto it = std::ranges::find(all, after);
  if (it == all.end() || std::next(it) == all.end()) return 0;
  return *std::next(it);
}

// The returned handle still belongs to the clipboard: the program must not free it and may use it
// only while it has the clipboard open. A synthesised format is rendered on the first request and
// kept, so a second request gives the same handle.
std::expected<DataHandle, SystemError> Clipboard::clipboard_get_data(ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  enter("clipboard_get_data");
  if (!opened_here()) return std::unexpected(not_open());
  if (auto error = injected("clipboard_get_data")) return std::unexpected(*error);
  if (const Slot* slot = find_slot(format)) return slot->data;
  auto offered = offered_synthesised();
  if (std::ranges::find(offered, format) == offered.end()) return std::unexpected(not_found());
  // Rendering a synthesised format is not a change: the sequence stays.
  DataHandle data = make(Kind::Memory, Holder::Clipboard, render_text(format));
  // The flag keeps this copy from serving as the source of a later rendering.
  put_slot(format, data, true);
  return data;
}

// Hands the data to the clipboard on success only. After an error the program still holds the
// handle and has to free it, which is why the holder changes after all checks are done.
std::expected<void, SystemError> Clipboard::clipboard_set_data(ClipboardFormat format, DataHandle data) {
  std::lock_guard lock(mutex_);
  enter("clipboard_set_data");
  if (!opened_here()) return std::unexpected(not_open());
  if (auto error = injected("clipboard_set_data")) return std::unexpected(*error);
  Object* object = live(data, "clipboard_set_data");
  if (object == nullptr) return std::unexpected(invalid_handle());
  // Also guarantees that put_slot below never frees the very handle it is about to store.
  if (object->holder == Holder::Clipboard) {
    fault(fmt::format("clipboard_set_data of handle {:#x} that the clipboard already owns", data));
    return std::unexpected(invalid_handle());
  }
  Kind expected = Kind::Memory;
  if (format == cf::Bitmap || format == cf::DspBitmap) expected = Kind::Bitmap;
  if (format == cf::Palette) expected = Kind::Palette;
  if (format == cf::EnhMetafile || format == cf::DspEnhMetafile) expected = Kind::EnhMetafile;
  if (object->kind != expected) {
    fault(fmt::format("clipboard_set_data of handle {:#x} under format {:#x} of another kind", data, format));
    return std::unexpected(invalid_parameter());
  }
  // A metafile picture is two objects, a memory block with the record and the metafile it names.
  // Both must be the program's, and both change hands together.
  Object* inner = nullptr;
  if (format == cf::MetafilePict || format == cf::DspMetafilePict) {
    desktop::MetafilePict record;
    materialise(*object);
    // A shorter block would make memcpy read past its end.
    if (object->size < sizeof record) return std::unexpected(invalid_parameter());
    std::memcpy(&record, object->bytes.data(), sizeof record);
    inner = live(record.metafile, "clipboard_set_data");
    if (inner == nullptr || inner->kind != Kind::Metafile || inner->holder != Holder::Program) {
      fault(fmt::format("metafile picture {:#x} holds no metafile of the program", data));
      return std::unexpected(invalid_parameter());
    }
  }
  object->holder = Holder::Clipboard;
  if (inner != nullptr) inner->holder = Holder::Clipboard;
  put_slot(format, data, false);
  changed();
  return {};
}

// Works without opening the clipboard. The number may move during the call itself, when enter lets
// a due takeover happen.
std::uint32_t Clipboard::clipboard_sequence() {
  std::lock_guard lock(mutex_);
  enter("clipboard_sequence");
  return sequence_;
}

desktop::WindowHandle Clipboard::clipboard_owner() {
  std::lock_guard lock(mutex_);
  enter("clipboard_owner");
  return owner_;
}

std::optional<desktop::ProcessId> Clipboard::clipboard_owner_process() {
  desktop::WindowHandle owner = 0;
  std::function<std::optional<desktop::ProcessId>(desktop::WindowHandle)> lookup;
  {
    std::lock_guard lock(mutex_);
    enter("clipboard_owner_process");
    if (owner_ == 0) return std::nullopt;
    if (!process_lookup_) {
      auto it = processes_.find(owner_);
      if (it == processes_.end()) return std::nullopt;
      return it->second;
    }
    // Owner and lookup are copied so that neither is read from the object once the lock is gone.
    // The owner may have changed by the time the lookup answers.
    owner = owner_;
    lookup = process_lookup_;
  }
  // The lookup takes the desktop's lock; a simulated application copying or pasting takes the
  // desktop's lock first and then this one, so this lock is released before the lookup.
  return lookup(owner);
}

// Knows registered names only, so predefined formats give nullopt. The map is keyed by name, hence
// the scan by id.
std::optional<std::u16string> Clipboard::clipboard_format_name(ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  enter("clipboard_format_name");
  if (injected("clipboard_format_name")) return std::nullopt;
  for (const auto& [name, id] : registered_) {
    if (id == format) return name;
  }
  return std::nullopt;
}

std::optional<ClipboardFormat> Clipboard::clipboard_register_format(std::u16string_view name) {
  std::lock_guard lock(mutex_);
  enter("clipboard_register_format");
  // Accepts names of 1 to 255 UTF-16 units. A name already registered gets its existing id back,
  // and a new one takes the next number.
  if (name.empty() || name.size() > 255) return std::nullopt;
  auto it = registered_.find(name);
  if (it != registered_.end()) return it->second;
  ClipboardFormat id = next_registered_++;
  registered_.emplace(std::u16string(name), id);
  return id;
}

// The copy belongs to the program, which has to free it, while the source keeps its holder.
// Duplicating a clipboard handle needs the clipboard open on this thread, as live demands.
std::expected<DataHandle, SystemError> Clipboard::clipboard_duplicate_data(DataHandle data, ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  enter("clipboard_duplicate_data");
  if (auto error = injected("clipboard_duplicate_data")) return std::unexpected(*error);
  SystemError error;
  DataHandle copy = duplicate_locked(data, format, error);
  if (copy == 0) return std::unexpected(error);
  return copy;
}

std::expected<DataHandle, SystemError> Clipboard::clipboard_copy_enh_metafile(DataHandle metafile) {
  std::lock_guard lock(mutex_);
  enter("clipboard_copy_enh_metafile");
  if (auto error = injected("clipboard_copy_enh_metafile")) return std::unexpected(*error);
  SystemError error;
  // Shares duplicate_locked, so a fault found there is reported under the name
  // clipboard_duplicate_data.
  DataHandle copy = duplicate_locked(metafile, cf::EnhMetafile, error);
  if (copy == 0) return std::unexpected(error);
  return copy;
}

// Bitmaps and palettes are released here, memory blocks through global_free. Unlike there, handle
// 0 is not exempt from the fault.
bool Clipboard::clipboard_delete_object(DataHandle object) {
  std::lock_guard lock(mutex_);
  enter("clipboard_delete_object");
  auto it = objects_.find(object);
  if (it == objects_.end() || !it->second.alive || it->second.holder != Holder::Program ||
      (it->second.kind != Kind::Bitmap && it->second.kind != Kind::Palette)) {
    fault(fmt::format("clipboard_delete_object of handle {:#x} that is not a live bitmap or palette of the program",
                      object));
    return false;
  }
  free_object(object);
  return true;
}

// A metafile picture held by the program needs this call for its inner metafile besides
// global_free for the block, since free_object follows the record only for data in the clipboard's
// slots.
bool Clipboard::clipboard_delete_metafile(DataHandle metafile) {
  std::lock_guard lock(mutex_);
  enter("clipboard_delete_metafile");
  auto it = objects_.find(metafile);
  if (it == objects_.end() || !it->second.alive || it->second.holder != Holder::Program ||
      it->second.kind != Kind::Metafile) {
    fault(fmt::format("clipboard_delete_metafile of handle {:#x} that is not a live metafile of the program", metafile));
    return false;
  }
  free_object(metafile);
  return true;
}

// Enhanced metafiles are a kind of their own; handing one to clipboard_delete_metafile is a fault,
// and so is the reverse.
bool Clipboard::clipboard_delete_enh_metafile(DataHandle metafile) {
  std::lock_guard lock(mutex_);
  enter("clipboard_delete_enh_metafile");
  auto it = objects_.find(metafile);
  if (it == objects_.end() || !it->second.alive || it->second.holder != Holder::Program ||
      it->second.kind != Kind::EnhMetafile) {
    fault(fmt::format("clipboard_delete_enh_metafile of handle {:#x} that is not a live enhanced metafile of the program",
                      metafile));
    return false;
  }
  free_object(metafile);
  return true;
}

// ---- internals ---------------------------------------------------------------------------------

void Clipboard::enter(const std::string& call) {
  // Expects mutex_ to be held. The order matters: due events happen first, so the hook sees the
  // settled state and acts after it.
  ++call_counts_[call];
  settle();
  auto it = hooks_.find(call);
  if (it != hooks_.end()) {
    // Moved out and erased before it runs, so an action that leads to the same call does not start
    // itself again.
    auto action = std::move(it->second);
    hooks_.erase(it);
    action();
  }
}

// Uses up one skip or delivers the failure, then forgets it, so later calls succeed again.
std::optional<SystemError> Clipboard::injected(const std::string& call) {
  auto it = failures_.find(call);
  if (it == failures_.end()) return std::nullopt;
  if (it->second.skip > 0) {
    --it->second.skip;
    return std::nullopt;
  }
  SystemError error = std::move(it->second.error);
  failures_.erase(it);
  return error;
}

// Lets the other applications act whose time has come.
void Clipboard::settle() {
  // Nothing runs on a timer; events happen when the next call finds their time reached. With a
  // delay of 50 ms after a copy, a call at 49 ms still sees the old owner and one at 50 ms sees
  // the manager.
  sys::Instant now = clock_.now();
  // Checked before the takeover, so a hold ending now no longer blocks a takeover due at the same
  // moment.
  if (busy_until_ && now >= *busy_until_) {
    busy_until_.reset();
    busy_window_ = 0;
  }
  // While the clipboard is open or held, the due time stays set and a later call tries again.
  if (takeover_at_ && now >= *takeover_at_ && !open_ && !busy_until_) {
    takeover_at_.reset();
    // The content has to be read out first, because free_content drops the bytes.
    std::vector<ClipItem> copies;
    for (const Slot& slot : slots_) copies.push_back(read_item(slot));
    free_content();
    owner_ = manager_;
    changed();
    for (const ClipItem& item : copies) {
      // The manager stores each format as its own, so text that had been rendered counts as set
      // from here on. Two formats raise the sequence by 3, or by 4 if closing counts.
      put_slot(item.format, make_item(item, Holder::Clipboard), false);
      changed();
    }
    if (close_counts_as_change_) ++sequence_;
  }
}

void Clipboard::fault(std::string what) { faults_.push_back(std::move(what)); }

// The common check for handles the program passes in. Null is refused silently; unknown and freed
// handles, and clipboard handles used while this thread does not have the clipboard open, are
// recorded as faults under the caller's name.
Clipboard::Object* Clipboard::live(DataHandle handle, const char* call) {
  if (handle == 0) return nullptr;
  auto it = objects_.find(handle);
  if (it == objects_.end()) {
    fault(fmt::format("{} of unknown handle {:#x}", call, handle));
    return nullptr;
  }
  if (!it->second.alive) {
    fault(fmt::format("{} of handle {:#x} after it was freed", call, handle));
    return nullptr;
  }
  if (it->second.holder == Holder::Clipboard && !opened_here()) {
    fault(fmt::format("{} of clipboard handle {:#x} while the clipboard is not open", call, handle));
    return nullptr;
  }
  return &it->second;
}

bool Clipboard::opened_here() const { return open_ && opener_thread_ == std::this_thread::get_id(); }

DataHandle Clipboard::make(Kind kind, Holder holder, std::vector<std::byte> bytes) {
  DataHandle handle = next_handle_;
  // Numbers only go up and are not handed out again, so a stale handle still finds its dead entry
  // and is recognised as freed.
  next_handle_ += 8;
  Object object;
  object.kind = kind;
  object.holder = holder;
  object.size = bytes.size();
  object.bytes = std::move(bytes);
  objects_.emplace(handle, std::move(object));
  return handle;
}

DataHandle Clipboard::make_item(const ClipItem& item, Holder holder) {
  ClipboardFormat f = item.format;
  if (f == cf::Bitmap || f == cf::DspBitmap) return make(Kind::Bitmap, holder, to_bytes(item.bytes));
  if (f == cf::Palette) return make(Kind::Palette, holder, to_bytes(item.bytes));
  if (f == cf::EnhMetafile || f == cf::DspEnhMetafile) return make(Kind::EnhMetafile, holder, to_bytes(item.bytes));
  if (f == cf::MetafilePict || f == cf::DspMetafilePict) {
    // The metafile is made first because the record has to contain its handle. Both get the same
    // holder.
    desktop::MetafilePict record{kMapModeAnisotropic, 0, 0, make(Kind::Metafile, holder, to_bytes(item.bytes))};
    std::vector<std::byte> block(sizeof record);
    std::memcpy(block.data(), &record, sizeof record);
    return make(Kind::Memory, holder, std::move(block));
  }
  if (item.filled_size) {
    DataHandle handle = make(Kind::Memory, holder, {});
    Object& object = objects_.at(handle);
    // Only the size is recorded, so a very large block costs no memory until something needs its
    // bytes.
    object.size = *item.filled_size;
    object.filled = true;
    return handle;
  }
  return make(Kind::Memory, holder, to_bytes(item.bytes));
}

// The reverse of make_item. For metafile pictures it keeps the metafile's bytes alone, so the
// record's mode and extents do not survive a round trip. A filled block comes back as a size, but
// once materialise has run it comes back as bytes.
ClipItem Clipboard::read_item(const Slot& slot) {
  const Object& object = objects_.at(slot.data);
  ClipItem item{slot.format, {}, std::nullopt};
  if (slot.format == cf::MetafilePict || slot.format == cf::DspMetafilePict) {
    desktop::MetafilePict record;
    std::memcpy(&record, object.bytes.data(), sizeof record);
    item.bytes = to_string(objects_.at(record.metafile).bytes);
  } else if (object.filled) {
    item.filled_size = object.size;
  } else {
    item.bytes = to_string(object.bytes);
  }
  return item;
}

// Turns a block known by size into real bytes, once. Code that hands out or copies the bytes of a
// block the program passed in has to call it or handle `filled` itself.
void Clipboard::materialise(Object& object) {
  if (!object.filled) return;
  object.bytes.assign(object.size, kFill);
  object.filled = false;
}

// Marks the object dead but keeps its entry, which lets later misuse be told apart from an unknown
// handle.
void Clipboard::free_object(DataHandle handle) {
  Object& object = objects_.at(handle);
  if (object.kind == Kind::Memory && object.holder == Holder::Clipboard && object.size >= sizeof(desktop::MetafilePict)) {
    // The clipboard frees the metafile inside a metafile picture with its block.
    for (const Slot& slot : slots_) {
      // The format is known only from the slot, so an object must be freed while its slot still
      // refers to it. Otherwise the inner metafile would stay alive.
      if (slot.data != handle || (slot.format != cf::MetafilePict && slot.format != cf::DspMetafilePict)) continue;
      desktop::MetafilePict record;
      std::memcpy(&record, object.bytes.data(), sizeof record);
      auto inner = objects_.find(record.metafile);
      if (inner != objects_.end()) {
        inner->second.alive = false;
        inner->second.bytes = {};
      }
    }
  }
  object.alive = false;
  object.locks = 0;
  object.bytes = {};
}

void Clipboard::free_content() {
  // All objects go before the slots are cleared, since free_object searches the slots.
  for (const Slot& slot : slots_) free_object(slot.data);
  slots_.clear();
}

void Clipboard::changed() {
  ++sequence_;
  // clipboard_close reads this flag to decide whether closing counts as a change and whether to
  // schedule the manager.
  if (open_) changed_while_open_ = true;
}

void Clipboard::put_slot(ClipboardFormat format, DataHandle data, bool synthesised) {
  for (Slot& slot : slots_) {
    if (slot.format == format) {
      // Must run before the slot gets its new handle, because free_object looks the old one up in
      // slots_. Replacing in place also keeps the format's position in the listing.
      free_object(slot.data);
      slot.data = data;
      slot.synthesised = synthesised;
      return;
    }
  }
  slots_.push_back({format, data, synthesised});
}

// The pointer leads into slots_, so it must not be kept across put_slot or free_content.
const Clipboard::Slot* Clipboard::find_slot(ClipboardFormat format) const {
  for (const Slot& slot : slots_) {
    if (slot.format == format) return &slot;
  }
  return nullptr;
}

// One text format in a slot makes the missing ones available. With Text alone, UnicodeText and
// OemText are offered; once rendered, a format has a slot and drops out.
std::vector<ClipboardFormat> Clipboard::offered_synthesised() const {
  std::vector<ClipboardFormat> out;
  bool any_text = std::ranges::any_of(slots_, [](const Slot& slot) { return is_text_format(slot.format); });
  if (!any_text) return out;
  for (ClipboardFormat format : {cf::UnicodeText, cf::Text, cf::OemText}) {
    if (find_slot(format) == nullptr) out.push_back(format);
  }
  return out;
}

// Renders a missing text format from the text format that was set (Unicode preferred).
std::vector<std::byte> Clipboard::render_text(ClipboardFormat format) const {
  const Slot* source = nullptr;
  for (ClipboardFormat from : {cf::UnicodeText, cf::Text, cf::OemText}) {
    const Slot* slot = find_slot(from);
    // Rendered copies are skipped because an 8-bit one may already have lost characters to "?".
    if (slot != nullptr && !slot->synthesised) {
      source = slot;
      break;
    }
  }
  if (source == nullptr) throw sys::FatalError("no text format to synthesise from");
  const Object& object = objects_.at(source->data);
  // The method is const, so a filled block is expanded into a local copy and the stored object
  // stays a bare size.
  std::vector<std::byte> bytes = object.filled ? std::vector<std::byte>(object.size, kFill) : object.bytes;
  // Every conversion goes through UTF-16 and stops at the first NUL. "Да" set as Unicode comes out
  // as C4 E0 00 for Text and 84 A0 00 for OemText.
  std::u16string units =
      source->format == cf::UnicodeText ? units_to_nul(bytes) : decode_8bit(bytes, source->format);
  if (format == cf::UnicodeText) {
    units.push_back(u'\0');
    return to_bytes(utf16_bytes(units));
  }
  std::string chars = encode_8bit(units, format);
  chars.push_back('\0');
  return to_bytes(chars);
}

// Returns 0 with `error` set on failure, and otherwise a handle held by the program. Expects
// mutex_ to be held.
DataHandle Clipboard::duplicate_locked(DataHandle handle, ClipboardFormat format, SystemError& error) {
  Object* object = live(handle, "clipboard_duplicate_data");
  if (object == nullptr) {
    error = invalid_handle();
    return 0;
  }
  Kind want = Kind::Memory;
  if (format == cf::Bitmap || format == cf::DspBitmap) want = Kind::Bitmap;
  if (format == cf::Palette) want = Kind::Palette;
  if (format == cf::EnhMetafile || format == cf::DspEnhMetafile) want = Kind::EnhMetafile;
  // The format decides which kind is acceptable. Empty memory blocks are refused, though empty
  // graphic objects are not.
  if (object->kind != want || (want == Kind::Memory && object->size == 0)) {
    error = invalid_parameter();
    return 0;
  }
  if (format == cf::MetafilePict || format == cf::DspMetafilePict) {
    materialise(*object);
    desktop::MetafilePict record;
    if (object->size < sizeof record) {
      error = invalid_parameter();
      return 0;
    }
    std::memcpy(&record, object->bytes.data(), sizeof record);
    Object* inner = live(record.metafile, "clipboard_duplicate_data");
    if (inner == nullptr || inner->kind != Kind::Metafile) {
      error = invalid_parameter();
      return 0;
    }
    // The record is copied with its other fields intact, and its handle now names the new
    // metafile. The two pictures therefore share nothing and can be freed separately.
    record.metafile = make(Kind::Metafile, Holder::Program, inner->bytes);
    std::vector<std::byte> block(sizeof record);
    std::memcpy(block.data(), &record, sizeof record);
    return make(Kind::Memory, Holder::Program, std::move(block));
  }
  if (object->filled) {
    DataHandle copy = make(Kind::Memory, Holder::Program, {});
    Object& made = objects_.at(copy);
    // The source is looked up again by handle, so the code does not depend on `object` staying
    // valid after make has added an entry.
    made.size = objects_.at(handle).size;
    made.filled = true;
    return copy;
  }
  // Copied before make adds to objects_, for the same reason.
  std::vector<std::byte> bytes = object->bytes;
  return make(object->kind, Holder::Program, std::move(bytes));
}

}  // namespace sim
