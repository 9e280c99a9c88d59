// Replacing a file's whole contents safely: the one way every program here rewrites a
// file that must survive a crash (the drop file, the wall, the screen dump, the record
// files of zvrec, the host's DOOR.SYS).
//
// What a path names decides how:
//   - a regular file, or nothing yet: the data goes to a new temporary file beside it
//     (".NAME.XXXXXX", or ".NAME.OWNER.XXXXXX", made with O_EXCL, so no link or other
//     file is ever followed or reused), is flushed to disk and renamed over the file,
//     so the old file stays whole if anything fails. The file keeps its mode and owner.
//     A file that may not be written is refused (access denied), even where the
//     directory would allow the rename. When no temporary file can be made beside it
//     (a directory that may not be written) or it could not keep the file's owner, the
//     file is rewritten in place, whole, and flushed.
//   - a symbolic link: followed to the file it names (the link stays).
//   - a named pipe or character device: written in place (nothing is renamed over
//     it); a pipe with no reader is an error, and so is a failed write.
//   - a directory, block device or socket: refused as access denied.
#pragma once

#include <string>
#include <string_view>

#include "platform/files_host.h"

namespace pc {

struct ReplaceOptions {
  // The old file's bytes past the new data stay after it (the data replaces the
  // file's start only).
  bool keep_tail = false;
  // Put in the temporary file's name, so that the temporary files of one writer (a
  // node) can be told from another's (see RemoveStaleReplacements).
  std::string owner;
};

// Replaces the file; false with the failure. Not counted by the fault seam.
bool TryReplaceFile(std::string_view path, std::string_view data, const ReplaceOptions& options,
                    FileFailure* failure);

// The same for the program's own files: a failure ends the program with its error
// number. Counted by the fault seam as five operations: make the temporary file, write,
// flush, close, rename (in place: open, write, flush, close).
void ReplaceFile(std::string_view path, std::string_view data, const ReplaceOptions& options = {});

// Removes the temporary files that a replacement of this path with this owner left when
// its program was killed: those made before this program started that no live writer
// holds. Others' files are never touched.
void RemoveStaleReplacements(std::string_view path, std::string_view owner = {});

}  // namespace pc
