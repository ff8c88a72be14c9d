// The functions of libfuse3 that the mount calls (mount/fuse.cpp), where the library is loaded
// on its first use (platform/ondemand.h): only mount needs it, and the command line's other
// commands do not load it at all. A function called anywhere else must be added here too, or
// the program does not link.
#define FUSE_USE_VERSION 34
#include "platform/ondemand.h"

#if defined(QUELMORAY_LOAD_ON_DEMAND)

#include <fuse_lowlevel.h>

// Ties each entry below to the libfuse3 library, so an entry gives only the function's own
// signature. params and args each come in their own parentheses, which keeps their commas inside
// one macro argument. args repeats the parameter names without their types, in the order of
// params: (fuse_session * se, const char* dir) goes with (se, dir). Two names of compatible types
// swapped there could compile unnoticed and pass the wrong values.
#define FUSE_FUNCTION(result, name, params, args) QUELMORAY_ON_DEMAND(TLibrary::Fuse, result, name, params, args)

// Result and parameters have to agree with the declarations that fuse_lowlevel.h gives for the
// FUSE_USE_VERSION set above, so a change of that number means checking each entry against the
// header again. Functions without a result go through the same macro with void. The order of the
// entries does not matter; they run from the session's making, mounting and loop, through its
// signal handlers and single-buffer receive and process calls, to the replies to requests and the
// filling of directory listings.
FUSE_FUNCTION(fuse_session*, fuse_session_new,
              (fuse_args * args, const fuse_lowlevel_ops* op, size_t size, void* data), (args, op, size, data))
FUSE_FUNCTION(int, fuse_session_mount, (fuse_session * se, const char* dir), (se, dir))
FUSE_FUNCTION(int, fuse_session_loop, (fuse_session * se), (se))
FUSE_FUNCTION(void, fuse_session_unmount, (fuse_session * se), (se))
FUSE_FUNCTION(void, fuse_session_destroy, (fuse_session * se), (se))
FUSE_FUNCTION(int, fuse_set_signal_handlers, (fuse_session * se), (se))
FUSE_FUNCTION(void, fuse_remove_signal_handlers, (fuse_session * se), (se))
FUSE_FUNCTION(int, fuse_session_exited, (fuse_session * se), (se))
FUSE_FUNCTION(int, fuse_session_fd, (fuse_session * se), (se))
FUSE_FUNCTION(int, fuse_session_receive_buf, (fuse_session * se, fuse_buf* buf), (se, buf))
FUSE_FUNCTION(void, fuse_session_process_buf, (fuse_session * se, const fuse_buf* buf), (se, buf))
FUSE_FUNCTION(int, fuse_lowlevel_notify_store,
              (fuse_session * se, fuse_ino_t ino, off_t offset, fuse_bufvec* bufv, fuse_buf_copy_flags flags),
              (se, ino, offset, bufv, flags))
FUSE_FUNCTION(int, fuse_daemonize, (int foreground), (foreground))
FUSE_FUNCTION(void, fuse_opt_free_args, (fuse_args * args), (args))
FUSE_FUNCTION(void*, fuse_req_userdata, (fuse_req_t req), (req))
FUSE_FUNCTION(const fuse_ctx*, fuse_req_ctx, (fuse_req_t req), (req))
FUSE_FUNCTION(int, fuse_reply_err, (fuse_req_t req, int err), (req, err))
FUSE_FUNCTION(int, fuse_reply_entry, (fuse_req_t req, const fuse_entry_param* e), (req, e))
FUSE_FUNCTION(int, fuse_reply_attr, (fuse_req_t req, const struct stat* attr, double timeout), (req, attr, timeout))
FUSE_FUNCTION(int, fuse_reply_open, (fuse_req_t req, const fuse_file_info* fi), (req, fi))
FUSE_FUNCTION(int, fuse_reply_buf, (fuse_req_t req, const char* buf, size_t size), (req, buf, size))
FUSE_FUNCTION(int, fuse_reply_xattr, (fuse_req_t req, size_t count), (req, count))
FUSE_FUNCTION(size_t, fuse_add_direntry,
              (fuse_req_t req, char* buf, size_t size, const char* name, const struct stat* st, off_t off),
              (req, buf, size, name, st, off))
FUSE_FUNCTION(size_t, fuse_add_direntry_plus,
              (fuse_req_t req, char* buf, size_t size, const char* name, const fuse_entry_param* e, off_t off),
              (req, buf, size, name, e, off))

#endif
