// The simulated desktop's clipboard calls, forwarded to the clipboard model. The forwarders
// take no lock of the desktop, and the model asks the desktop for a window's process only after
// releasing its own lock, so no two locks are ever held in opposite orders.
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"

namespace sim {

// Builds the model on first use, and call_once makes other threads wait until the process lookup
// is installed, so no caller gets a model without it. The desktop keeps ownership and callers get
// only a reference.
sim::Clipboard& Desktop::clipboard() {
  std::call_once(clipboard_once_, [this] {
    clipboard_ = std::make_unique<sim::Clipboard>(clock_);
    // The lookup captures this desktop, which also owns the model that keeps it. A window with no
    // known process gives nullopt rather than a process id of 0.
    clipboard_->set_window_process_lookup([this](desktop::WindowHandle window) -> std::optional<desktop::ProcessId> {
      auto owner = window_thread_process(window);
      if (!owner) return std::nullopt;
      return owner->pid;
    });
  });
  return *clipboard_;
}

using desktop::ClipboardFormat;
using desktop::DataHandle;
using desktop::SystemError;

// The forwarders go through clipboard() rather than clipboard_, because whichever call comes first
// has to build the model.
std::expected<DataHandle, SystemError> Desktop::global_alloc(std::size_t bytes) { return clipboard().global_alloc(bytes); }
std::byte* Desktop::global_lock(DataHandle block) { return clipboard().global_lock(block); }
bool Desktop::global_unlock(DataHandle block) { return clipboard().global_unlock(block); }
std::size_t Desktop::global_size(DataHandle block) { return clipboard().global_size(block); }
bool Desktop::global_free(DataHandle block) { return clipboard().global_free(block); }

std::expected<void, SystemError> Desktop::clipboard_open(desktop::WindowHandle window) {
  return clipboard().clipboard_open(window);
}
bool Desktop::clipboard_close() { return clipboard().clipboard_close(); }
std::expected<void, SystemError> Desktop::clipboard_empty() { return clipboard().clipboard_empty(); }
std::expected<ClipboardFormat, SystemError> Desktop::clipboard_next_format(ClipboardFormat after) {
  return clipboard().clipboard_next_format(after);
}
std::expected<DataHandle, SystemError> Desktop::clipboard_get_data(ClipboardFormat format) {
  return clipboard().clipboard_get_data(format);
}
std::expected<void, SystemError> Desktop::clipboard_set_data(ClipboardFormat format, DataHandle data) {
  return clipboard().clipboard_set_data(format, data);
}
std::uint32_t Desktop::clipboard_sequence() { return clipboard().clipboard_sequence(); }

// Asks the model once and keeps the handle, so the check and the result speak of the same window.
// 0 means no owner.
desktop::WindowHandle Desktop::clipboard_owner() {
  desktop::WindowHandle owner = clipboard().clipboard_owner();
  // A closed owner window no longer owns anything.
  return (owner != 0 && is_window(owner)) ? owner : 0;
}

// Starts from the desktop's own clipboard_owner(), which drops closed windows, so a closed owner
// gives nullopt whatever process the model would name.
std::optional<desktop::ProcessId> Desktop::clipboard_owner_process() {
  if (clipboard_owner() == 0) return std::nullopt;
  return clipboard().clipboard_owner_process();
}
std::optional<std::uint32_t> Desktop::clipboard_reads() { return clipboard_reads_.load(); }

// The caller holds the desktop's lock, since windows_ is read directly here.
// InputModel::paste_clipboard calls this once it has the clipboard's bytes.
void Desktop::note_clipboard_read_locked(desktop::WindowHandle reader) {
  // Only what another process takes while we own the clipboard counts.
  if (clipboard().clipboard_owner_process() != own_pid_) return;
  // A reader missing from windows_ is not known to be ours, so it counts. With own_pid_ 10 owning
  // the clipboard, a reader window of process 10 adds nothing and one of process 20 adds 1.
  if (auto it = windows_.find(reader); it != windows_.end() && it->second.spec.pid == own_pid_) return;
  ++clipboard_reads_;
}

std::optional<std::u16string> Desktop::clipboard_format_name(ClipboardFormat format) {
  return clipboard().clipboard_format_name(format);
}
std::optional<ClipboardFormat> Desktop::clipboard_register_format(std::u16string_view name) {
  return clipboard().clipboard_register_format(name);
}
std::expected<DataHandle, SystemError> Desktop::clipboard_duplicate_data(DataHandle data, ClipboardFormat format) {
  return clipboard().clipboard_duplicate_data(data, format);
}
std::expected<DataHandle, SystemError> Desktop::clipboard_copy_enh_metafile(DataHandle metafile) {
  return clipboard().clipboard_copy_enh_metafile(metafile);
}
bool Desktop::clipboard_delete_object(DataHandle object) { return clipboard().clipboard_delete_object(object); }
bool Desktop::clipboard_delete_metafile(DataHandle metafile) { return clipboard().clipboard_delete_metafile(metafile); }
bool Desktop::clipboard_delete_enh_metafile(DataHandle metafile) {
  return clipboard().clipboard_delete_enh_metafile(metafile);
}

}  // namespace sim
