#include "platform/desktop/unavailable.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace desktop {

// Our own process and thread stay known: callers compare them with what is in front.
ProcessId UnavailableDesktop::current_process_id() { return static_cast<ProcessId>(::getpid()); }
ThreadId UnavailableDesktop::current_thread_id() { return static_cast<ThreadId>(::syscall(SYS_gettid)); }

}  // namespace desktop
