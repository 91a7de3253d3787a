// The automation tree of a Linux session, read from the accessibility bus: the elements other
// applications publish there (GTK always; Qt, Chromium-based programs and Firefox once the
// session's accessibility status says enabled, which `open` switches on), offered through the
// automation concern of the desktop port.
//
// Elements: the focused one is found in the foreground window's frame (the application with the
// window's process id, its frame that covers the window) by the focused state; a window's
// element is that frame. A window of an application that publishes no tree answers NotSupported,
// as a desktop without a tree does. Control types come from roles:
//   entry, text, password text, spin button               -> Edit
//   document (frame, text, web, email), terminal          -> Document
//   label, static, paragraph, heading, caption            -> Text
//   list, list box                                        -> List
//   list item                                             -> ListItem
//   push button, toggle button                            -> Button
//   combo box                                             -> ComboBox
//   frame, window, dialog                                 -> Window
//   panel, filler, scroll pane, viewport, split pane,
//   section, form, layered/root pane, internal frame      -> Pane
//   anything else                                         -> Group
// A password text is a password: its text is never read (value and text calls answer
// NotSupported). Rectangles are screen pixels as the toolkit reports them, which on X11 are the
// pixels screen copies use. Text offsets on the bus count characters; ranges convert them to the
// UTF-16 units the port counts.
//
// Errors: every call is one or a few round trips on the bus, bounded by the library's method
// time-out (the automation's transaction time-out sets it): a provider that does not answer in
// time gives TimedOut, an object that is gone ElementNotAvailable, an interface the object lacks
// NotSupported.
//
// Thread-safety: any thread may call; objects belong to the thread that obtained them, as the
// port says. The library behind this backend is single-threaded and hooks every connection it
// opens (the accessibility bus and the one to each application) into the default main context,
// so it belongs to whichever thread owns that context, and each call runs whole while owning
// it: on the calling thread when it owns the context already (a call from the toolkit's thread)
// or can take it (nobody iterates it now), else on the owner's thread while the caller waits.
// A call the owner has not started within the time-out and a margin is dropped, never run
// later, and answers TimedOut; a caller never waits for the owner past that, so a toolkit that
// stops its loop at exit leaves no caller hanging. While the owner runs a call, its loop waits
// for it (one time-out per round trip at worst). Releasing an element may be left to the owner
// to do later. The library's connection is also the one a toolkit's own accessibility bridge in
// this process would answer on: a process that installs this backend must not load that bridge
// (see `disable_own_bridge`).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/desktop/uia.h"
#include "platform/desktop/windows.h"

namespace desktop::atspi {

class AtspiUia final : public Uia {
 public:
  // Reaches the accessibility bus of the session (through the session bus) and switches the
  // session's accessibility status on, so that toolkits which publish only then start doing so;
  // the reason when the bus cannot be reached. `windows` names the foreground window and a
  // window's process and rectangle; it must outlive this object.
  static std::expected<std::unique_ptr<AtspiUia>, std::string> open(Windows& windows);
  ~AtspiUia() override;

  // No apartments on this bus: every thread may call, nothing to balance.
  ComInit com_initialize(Apartment apartment) override;
  void com_uninitialize() override;
  std::shared_ptr<Automation> create_automation() override;

 private:
  explicit AtspiUia(Windows& windows);
  Windows& windows_;
};

// Keeps this process's toolkit from publishing its own windows on the accessibility bus (the
// reason is in the header comment); call before the toolkit starts.
void disable_own_bridge();

}  // namespace desktop::atspi
