// The door author's face of call start and end: the modules start in the kit's fixed
// order, and the end of a call is always followed by the end of the program.

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/input/input.h"
#include "kit/input/time_account.h"
#include "kit/output/output.h"
#include "platform/bios.h"
#include "platform/process.h"
#include "serial/serial.h"
#include "zorvan/doorkit/call.h"

namespace doorkit {

void CallStart(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  kit::VideoInit();
  serial::InitSerialModules();
  kit::InitKit();
}

void CallEnd() {
  kit::CallEnd();
  pc::Exit(0);
}

const std::vector<std::string>& Args() {
  return pc::Args();
}
int NodeNumber() {
  return kit::Call.NodeNumber;
}
std::string UserName() {
  return kit::DoorRecord.UserName();
}
std::string UserInfo() {
  return kit::DoorRecord.UserInfo();
}
int SecurityLevel() {
  return kit::DoorRecord.SecurityLevel();
}
bool LocalMode() {
  return kit::DoorRecord.LocalMode();
}
bool AnsiColour() {
  return kit::Call.CallGraphics == "ANS";
}

int32_t TimeLeft() {
  return kit::TimeLeft();
}
void AdjustTime(int16_t delta) {
  kit::AdjustTime(delta);
}
uint32_t Ticks() {
  return pc::BiosTicks();
}

std::string IntToText(int32_t value) {
  return kit::IntToText(value);
}
int32_t TextToIntOrZero(std::string_view text) {
  return kit::TextToIntOrZero(text);
}
std::string UpperCase(std::string_view text) {
  return kit::UpperCase(text);
}

}  // namespace doorkit
