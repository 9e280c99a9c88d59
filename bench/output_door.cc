// zvbench_output: a door that sends the wall's five logos over and over, row by row
// through WriteCodedLn as the wall door draws them, until at least the asked number of
// bytes of coded text has gone through the kit; then it ends the call as every door
// does. It measures nothing itself: the caller on the other end of COM1 counts.
//
//   zvbench_output NODE BYTES

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/logos.h"
#include "kit/call/call.h"
#include "kit/output/output.h"
#include "platform/process.h"
#include "serial/serial.h"

namespace {

constexpr size_t kDefaultBytes = 4u << 20;

size_t AskedBytes() {
  const auto& args = pc::Args();
  if (args.size() < 2) return kDefaultBytes;
  const unsigned long long asked = std::strtoull(args[1].c_str(), nullptr, 10);
  return asked == 0 ? kDefaultBytes : static_cast<size_t>(asked);
}

// The rows of all five logos in order, made once so that the loop below spends its
// time in the kit only.
std::vector<std::string> AllRows() {
  std::vector<std::string> rows;
  for (int logo = 1; logo <= wall::kLogoCount; ++logo) {
    for (int row = 1; row <= wall::kLogoRows; ++row) rows.push_back(wall::LogoRow(logo, row));
  }
  return rows;
}

// Whole rounds of the five logos, so every run ends on the same screen.
void SendLogos(size_t bytes) {
  const std::vector<std::string> rows = AllRows();
  size_t sent = 0;
  while (sent < bytes) {
    for (const std::string& row : rows) {
      kit::WriteCodedLn(row);
      sent += row.size();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  kit::VideoInit();
  serial::InitSerialModules();
  kit::InitKit();
  SendLogos(AskedBytes());
  kit::CallEnd();
  pc::Exit(0);
}
