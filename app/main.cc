// Quorbell: the wall door. The modules start in their fixed order before the door runs;
// a call that starts ends through CallEnd and exit code 0.

#include "app/door.h"
#include "kit/call/call.h"
#include "kit/output/output.h"
#include "platform/process.h"
#include "serial/serial.h"

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  kit::VideoInit();
  serial::InitSerialModules();
  kit::InitKit();
  wall::RunDoor();
}
