// Zorvan DoorKit: everything a door uses, in one include.
//
//   #include <zorvan/doorkit.h>
//
//   int main(int argc, char** argv) {
//     doorkit::CallStart(argc, argv);
//     doorkit::WriteCodedLn("@CLS@@X0EHello, @X0F" + doorkit::UserName() + "@X07!");
//     doorkit::WriteCoded("\x01");  // pause until Enter or space
//     doorkit::CallEnd();
//   }
//
// The door's text goes to the caller as ANSI and to the sysop's screen at the same
// time; keys come from both. docs/writing-a-door.md is the guide.
#pragma once

#include "zorvan/doorkit/call.h"
#include "zorvan/doorkit/input.h"
#include "zorvan/doorkit/output.h"
#include "zorvan/doorkit/sysop.h"
