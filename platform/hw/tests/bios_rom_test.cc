// Machine identification: every way the driver's PS/2 check can come out.
#include "platform/hw/bios_rom.h"

#include <gtest/gtest.h>

#include "platform/hw/machine.h"

namespace pc::hw {
namespace {

// The driver's check, as its port tables run it.
bool IsPs2Machine(HardwareAccess& hw, bool* asked_service) {
  *asked_service = false;
  // Model bytes 0xFD to 0xFF answer no before the service is called, so *asked_service stays false
  // for them.
  if (hw.ModelByte() > 0xFC) return false;
  ConfigRegs regs;
  regs.ah = 0xC0;
  *asked_service = true;
  hw.Int15(regs);
  // Either sign of failure must end the check here; with a null pointer the reads below would take
  // bytes 2 and 3 of segment 0 for a model and submodel.
  if (regs.carry || (regs.es == 0 && regs.bx == 0)) return false;
  // The table's length word fills offsets 0 and 1, which puts the model at 2 and the submodel at
  // 3. The cast keeps the offset within its 16-bit segment.
  const uint8_t model = hw.PeekByte(regs.es, static_cast<uint16_t>(regs.bx + 2));
  const uint8_t submodel = hw.PeekByte(regs.es, static_cast<uint16_t>(regs.bx + 3));
  // Bit 7 has to be tested before the model: 0xF8 with submodel 0x84 is refused here, though the
  // next line would accept it.
  if (submodel & 0x80) return false;
  if (model < 0xFC) return true;
  return model == 0xFC && submodel > 3;
}

struct IdentityCase {
  // Also becomes the test's name, so two cases must still differ once spaces are dropped.
  const char* what;
  BiosIdentity identity;
  bool ps2;
  bool asks_service;
};

class Ps2CheckTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Ps2CheckTest, AnswersAsTheBiosSays) {
  Machine machine(MachineOptions{MachineKind::kAt, true});
  machine.SetBiosIdentity(GetParam().identity);
  bool asked = false;
  EXPECT_EQ(IsPs2Machine(machine, &asked), GetParam().ps2);
  EXPECT_EQ(asked, GetParam().asks_service);
}

// The first four rows carry a table, 0xFC with submodel 4, that would pass as a PS/2. Their
// expected no can therefore come only from the ROM model byte, the missing service or the null
// pointer.
INSTANTIATE_TEST_SUITE_P(
    Identities, Ps2CheckTest,
    ::testing::Values(
        IdentityCase{"PC", {0xFF, true, false, 0xFC, 0x04, 0, 0}, false, false},
        IdentityCase{"PC XT", {0xFE, true, false, 0xFC, 0x04, 0, 0}, false, false},
        IdentityCase{"no service", {0xFC, false, false, 0xFC, 0x04, 0, 0}, false, true},
        IdentityCase{"null table", {0xFC, true, true, 0xFC, 0x04, 0, 0}, false, true},
        IdentityCase{"submodel bit 7", {0xFC, true, false, 0xF8, 0x84, 0, 0}, false, true},
        IdentityCase{"model below FC", {0xF8, true, false, 0xF8, 0x00, 0, 0}, true, true},
        IdentityCase{"FC submodel 4", {0xFC, true, false, 0xFC, 0x04, 0, 0}, true, true},
        IdentityCase{"FC submodel 3", {0xFC, true, false, 0xFC, 0x03, 0, 0}, false, true},
        IdentityCase{"table model FD", {0xFC, true, false, 0xFD, 0x05, 0, 0}, false, true}),
    [](const auto& info) {
      // googletest refuses spaces in parameter names, so "PC XT" becomes "PCXT".
      std::string name;
      for (const char* c = info.param.what; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

TEST(MachineIdentityTest, AtIsNotAPs2AndPs2Is) {
  bool asked = false;
  Machine at(MachineOptions{MachineKind::kAt, true});
  EXPECT_FALSE(IsPs2Machine(at, &asked));
  Machine ps2(MachineOptions{MachineKind::kPs2, true});
  EXPECT_TRUE(IsPs2Machine(ps2, &asked));
}

TEST(MachineIdentityTest, ModelByteIsTheRomByteAtF000FFFE) {
  Machine machine(MachineOptions{MachineKind::kAt, true});
  EXPECT_EQ(machine.ModelByte(), machine.PeekByte(0xF000, 0xFFFE));
  EXPECT_EQ(machine.ModelByte(), 0xFC);
}

TEST(MachineIdentityTest, OtherBiosServicesReportUnsupported) {
  Machine machine(MachineOptions{MachineKind::kAt, true});
  ConfigRegs regs;
  regs.ah = 0x88;
  machine.Int15(regs);
  EXPECT_TRUE(regs.carry);
  // 0x86 with carry set is the BIOS answer for a function it does not support.
  EXPECT_EQ(regs.ah, 0x86);
}

TEST(MachineIdentityTest, ConfigurationTableStartsWithItsLength) {
  Machine machine(MachineOptions{MachineKind::kPs2, true});
  ConfigRegs regs;
  regs.ah = 0xC0;
  machine.Int15(regs);
  ASSERT_FALSE(regs.carry);
  // The length is a little-endian word, so 8 followed by 0 reads as 8.
  EXPECT_EQ(machine.PeekByte(regs.es, regs.bx), 8);
  EXPECT_EQ(machine.PeekByte(regs.es, static_cast<uint16_t>(regs.bx + 1)), 0);
}

}  // namespace
}  // namespace pc::hw
