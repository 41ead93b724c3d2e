// Linked only with the static libarchive. Its zip writer calls this one
// function of the library's table of all write formats, and that table
// would bring every other format into the program, the XML libraries of the
// xar writer among them. This is the same function: the message for a member
// of a type the format cannot hold.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>

// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" void __archive_write_entry_filetype_unsupported(archive* a, archive_entry* entry,
                                                           const char* format) {
  archive_set_error(a, EINVAL, "%s: %s format cannot archive this file type",
                    archive_entry_pathname(entry), format);
}
