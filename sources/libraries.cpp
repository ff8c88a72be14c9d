// The functions of libarchive (sources/archive.cpp) and libmagic (sources/packing.cpp) that the
// image sources call, where the libraries are loaded on their first use (platform/ondemand.h).
// A function called anywhere else must be added here too, or the program does not link.
#include "platform/ondemand.h"

#if defined(QUELMORAY_LOAD_ON_DEMAND) && defined(QUELMORAY_HAVE_LIBARCHIVE)

#include <archive.h>
#include <archive_entry.h>

// Fixes the library and passes the rest on. The parameter list and the argument list each come in
// their own parentheses, since their commas would otherwise split them into further macro
// arguments. The names in both must agree in number and order: archive_read_data takes (archive*
// a, void* dst, size_t n) and so passes (a, dst, n).
#define ARCHIVE_FUNCTION(result, name, params, args) \
  QUELMORAY_ON_DEMAND(TLibrary::Archive, result, name, params, args)

// A function without parameters is written with (void) and an empty (). The result and parameter
// types of each entry have to stay those of archive.h and archive_entry.h, because the callers are
// compiled against these headers. That is why la_ssize_t, la_int64_t and __LA_MODE_T are used as
// the headers name them: their underlying types can differ between platforms, and a fixed integer
// type could fit one and not another.
ARCHIVE_FUNCTION(archive*, archive_read_new, (void), ())
ARCHIVE_FUNCTION(int, archive_read_free, (archive* a), (a))
ARCHIVE_FUNCTION(int, archive_read_support_filter_all, (archive* a), (a))
ARCHIVE_FUNCTION(int, archive_read_support_format_7zip, (archive* a), (a))
ARCHIVE_FUNCTION(int, archive_read_support_format_iso9660, (archive* a), (a))
ARCHIVE_FUNCTION(int, archive_read_support_format_raw, (archive* a), (a))
ARCHIVE_FUNCTION(int, archive_read_support_format_tar, (archive* a), (a))
ARCHIVE_FUNCTION(int, archive_read_support_format_zip, (archive* a), (a))
ARCHIVE_FUNCTION(int, archive_read_open_fd, (archive* a, int fd, size_t block), (a, fd, block))
ARCHIVE_FUNCTION(int, archive_read_open_filename, (archive* a, const char* name, size_t block), (a, name, block))
ARCHIVE_FUNCTION(int, archive_read_next_header, (archive* a, archive_entry** entry), (a, entry))
ARCHIVE_FUNCTION(la_ssize_t, archive_read_data, (archive* a, void* dst, size_t n), (a, dst, n))
ARCHIVE_FUNCTION(int, archive_errno, (archive* a), (a))
ARCHIVE_FUNCTION(const char*, archive_error_string, (archive* a), (a))
ARCHIVE_FUNCTION(la_int64_t, archive_filter_bytes, (archive* a, int n), (a, n))
ARCHIVE_FUNCTION(int, archive_filter_count, (archive* a), (a))
ARCHIVE_FUNCTION(const char*, archive_filter_name, (archive* a, int n), (a, n))
ARCHIVE_FUNCTION(int, archive_format, (archive* a), (a))
ARCHIVE_FUNCTION(const char*, archive_format_name, (archive* a), (a))
ARCHIVE_FUNCTION(__LA_MODE_T, archive_entry_filetype, (archive_entry* e), (e))
ARCHIVE_FUNCTION(const char*, archive_entry_pathname, (archive_entry* e), (e))

#endif

#if defined(QUELMORAY_LOAD_ON_DEMAND) && defined(QUELMORAY_HAVE_LIBMAGIC)

#include <magic.h>

QUELMORAY_ON_DEMAND(TLibrary::Magic, magic_t, magic_open, (int flags), (flags))
QUELMORAY_ON_DEMAND(TLibrary::Magic, void, magic_close, (magic_t cookie), (cookie))
QUELMORAY_ON_DEMAND(TLibrary::Magic, int, magic_load, (magic_t cookie, const char* file), (cookie, file))
QUELMORAY_ON_DEMAND(TLibrary::Magic, const char*, magic_buffer, (magic_t cookie, const void* p, size_t n),
                    (cookie, p, n))

#endif
