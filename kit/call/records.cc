// Moving the two BBS records between memory and disk. Every file operation is checked
// by the platform as it returns; a failure ends the program with its error number.

#include "kit/call/records.h"

#include <string_view>

#include "platform/files.h"
#include "platform/replace_file.h"

namespace kit {
namespace {

template <size_t N>
void ReadRecordFrom(pc::File& file, RecordBytes<N>& record) {
  file.ReadExact(record.bytes.data(), N);
  file.Close();
}

}  // namespace

void ReadNodeConfig(const std::string& path) {
  NodeConfig.bytes.fill(0);
  // The BBS keeps its configuration open on other nodes, so this one open shares it.
  OpenMode = kOpenReadWriteDenyNone;
  pc::File file = pc::File::Open(path, pc::Share::kDenyNone);
  OpenMode = kOpenReadWriteCompat;
  ReadRecordFrom(file, NodeConfig);
}

void ReadDoorRecord(const std::string& path) {
  pc::File file = pc::File::Open(path, pc::Share::kCompat);
  ReadRecordFrom(file, DoorRecord);
}

// The record goes to a temporary file that replaces the drop file only once it is whole
// on disk, so a full disk or a crash leaves the file the BBS wrote. Whatever the BBS keeps
// after the record in a longer file goes back after it. What a killed run of this node
// left of its own write-back goes first: it harms nothing while the call runs, and
// looking for it here keeps a directory scan off the way to the caller's first byte.
void WriteDoorRecord(const std::string& path) {
  pc::RemoveStaleReplacements(path);
  std::string_view data(reinterpret_cast<const char*>(DoorRecord.bytes.data()),
                        DoorRecord.bytes.size());
  pc::ReplaceOptions options;
  options.keep_tail = true;
  pc::ReplaceFile(path, data, options);
}

}  // namespace kit
