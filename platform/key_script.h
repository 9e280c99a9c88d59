// The scripted keyboard (ZVPC_KEYS=PATH): the bytes of a file or a named pipe are
// local keys, queued as they arrive. A 0 byte and the byte after it are one extended
// key (0 then its scan code), so F1 is the two bytes 0 and 59.
//
// A regular file is read to its end once. A named pipe is kept open for the whole run
// (the reader also holds a write end, so a script may open, write and close it as
// often as it likes without ending the keys): a test paces its keys by writing them
// when it wants them seen, for example one hotkey, a pause, the next. Keys wait in
// the pipe while the keyboard queue is full, so none is lost.
#pragma once

#include <string>

namespace pc {

// Starts the reader thread. False, with a message, when the path cannot be opened.
bool StartKeyScript(const std::string& path, std::string* error);
// Stops the reader thread (program end). Safe to call when none runs.
void StopKeyScript();

}  // namespace pc
