// Line settings, modem-control lines and the interrupt plumbing of an open port.
#include <array>

#include "platform/pic_regs.h"
#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/uart_io.h"
#include "serial/uart_layer.h"

namespace serial::uart8250 {
namespace {

constexpr int32_t kMinBaud = 110;
constexpr int32_t kMaxBaud = 115200;
constexpr int kParityShift = 3;
constexpr uint8_t kParityFieldMask = 0x07;
constexpr uint8_t kFirstDataBits = 5;

constexpr std::array<uint8_t, 5> kParityBits{0x00, 0x08, 0x18, 0x28, 0x38};
constexpr std::array<uint8_t, 4> kDataBitsCode{0x00, 0x01, 0x02, 0x03};  // 5..8 bits
constexpr std::array<uint8_t, 2> kStopBitsCode{0x00, 0x04};              // 1..2 bits
// Parity code by LCR bits 5-3: odd values are the enabled kinds, even values none.
constexpr std::array<uint8_t, 8> kParityByField{0, 1, 0, 2, 0, 3, 0, 4};

bool LineCodesValid(uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  return parity < kParityBits.size() && data_bits >= kFirstDataBits &&
         data_bits < kFirstDataBits + kDataBitsCode.size() && stop_bits >= 1 &&
         stop_bits <= kStopBitsCode.size();
}

// Clears the latched line and modem status and any waiting byte or interrupt cause.
void DiscardPending(PortRecord& port) {
  const uint16_t base = port.Base;
  port.LsrErrors = ReadReg(base, uart::kLsr);
  port.MsrCopy = ReadReg(base, uart::kMsr);
  DiscardReg(base, uart::kRbr);
  DiscardReg(base, uart::kIir);
}

// Reading IIR above also clears a transmit interrupt that was pending; with bytes in
// flight the chain would then never go on. Rewriting IER raises it again.
void RearmTransmitter(PortRecord& port) {
  if (!port.ThreOn) return;
  WriteReg(port.Base, uart::kIer, 0);
  WriteReg(port.Base, uart::kIer, kIerSending);
}

// The interrupt controller's mask register and bit for an IRQ; bit 0 for an IRQ the two
// controllers do not carry, so masking and unmasking leave both controllers alone.
struct MaskBit {
  uint16_t port;
  uint8_t bit;
};

MaskBit MaskBitOf(uint8_t irq) {
  constexpr uint8_t kIrqsPerController = 8;
  if (irq < kIrqsPerController) return {pic::kMasterMask, static_cast<uint8_t>(1u << irq)};
  if (irq <= kMaxIrq) {
    return {pic::kSlaveMask, static_cast<uint8_t>(1u << (irq - kIrqsPerController))};
  }
  return {pic::kMasterMask, 0};
}

void ClearMaskBit(uint16_t mask_port, uint8_t bit) {
  pc::HardwareAccess& hw = pc::Hardware();
  hw.Out(mask_port, static_cast<uint8_t>(hw.In(mask_port) & ~bit));
}

void SetMaskBit(uint16_t mask_port, uint8_t bit) {
  pc::HardwareAccess& hw = pc::Hardware();
  hw.Out(mask_port, static_cast<uint8_t>(hw.In(mask_port) | bit));
}

}  // namespace

void SetLine(PortPtr port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  AsyncError = 0;
  if (baud != 0 && (baud < kMinBaud || baud > kMaxBaud)) {
    Dispatch.ReportError(port, Reported(ErrBadBaud));
    return;
  }
  // Codes outside the tables would build a meaningless LCR; refused before any write.
  if (!LineCodesValid(parity, data_bits, stop_bits)) {
    Dispatch.ReportError(port, Reported(ErrBadRange));
    return;
  }
  const uint16_t base = port->Base;
  if (baud != 0) {
    const auto divisor = static_cast<uint16_t>(uart::kDivisorClock / static_cast<uint32_t>(baud));
    pc::InterruptGuard guard;
    WriteReg(base, uart::kLcr, uart::kLcrDlab);
    WriteReg(base, uart::kDll, static_cast<uint8_t>(divisor & 0xFF));
    WriteReg(base, uart::kDlm, static_cast<uint8_t>(divisor >> 8));
    WriteReg(base, uart::kLcr, port->LcrCopy);
    port->Baud = baud;
  }
  port->LcrCopy =
      static_cast<uint8_t>(kParityBits[parity] | kDataBitsCode[data_bits - kFirstDataBits] |
                           kStopBitsCode[stop_bits - 1]);
  WriteReg(base, uart::kLcr, port->LcrCopy);
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
  if (baud != 0) {
    pc::InterruptGuard guard;
    DiscardPending(*port);
    RearmTransmitter(*port);
  }
}

void GetLine(PortPtr port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
             bool from_hardware) {
  AsyncError = 0;
  if (from_hardware) {
    const uint16_t base = port->Base;
    uint8_t lcr = 0, low = 0, high = 0;
    const uint32_t wait = CharTimeMicros(*port);
    {
      pc::InterruptGuard guard;
      // A transmitter that never empties is given up on; the divisor is read anyway.
      (void)WaitLsr(base, uart::kLsrTemt, wait);
      lcr = ReadReg(base, uart::kLcr);
      WriteReg(base, uart::kLcr, uart::kLcrDlab);
      low = ReadReg(base, uart::kDll);
      high = ReadReg(base, uart::kDlm);
      WriteReg(base, uart::kLcr, lcr);
    }
    const uint32_t divisor = static_cast<uint32_t>(high) * 256u + low;
    port->Baud =
        static_cast<int32_t>(divisor == 0 ? uart::kDivisorClock : uart::kDivisorClock / divisor);
    port->DataBits = static_cast<uint8_t>((lcr & uart::kLcrWordLengthMask) + kFirstDataBits);
    port->StopBits = (lcr & uart::kLcrTwoStopBits) != 0 ? 2 : 1;
    port->Parity = kParityByField[(lcr >> kParityShift) & kParityFieldMask];
  }
  baud = port->Baud;
  parity = port->Parity;
  data_bits = port->DataBits;
  stop_bits = port->StopBits;
}

void SetModemControl(PortPtr port, bool dtr, bool rts) {
  AsyncError = 0;
  uint8_t mcr = uart::kMcrOut2;
  if (dtr) mcr |= uart::kMcrDtr;
  if (rts) mcr |= uart::kMcrRts;
  // The interrupt routine toggles lines from McrCopy too; copy and register change as one.
  pc::InterruptGuard guard;
  port->McrCopy = mcr;
  WriteReg(port->Base, uart::kMcr, mcr);
}

void GetModemControl(PortPtr port, bool& dtr, bool& rts) {
  AsyncError = 0;
  pc::InterruptGuard guard;
  const uint8_t mcr = ReadReg(port->Base, uart::kMcr);
  dtr = (mcr & uart::kMcrDtr) != 0;
  rts = (mcr & uart::kMcrRts) != 0;
  port->McrCopy = mcr;
}

void EnableInterrupts(PortPtr port, bool install_vector) {
  pc::InterruptGuard guard;
  const uint16_t base = port->Base;
  port->IerCopy = kIerIdle;
  WriteReg(base, uart::kIer, 0);
  WriteReg(base, uart::kIer, kIerIdle);
  DiscardPending(*port);
  port->Irq = ComIrq[port->ComIndex];
  const MaskBit mask = MaskBitOf(port->Irq);
  if (mask.port == pic::kSlaveMask) {
    port->Options |= OptSecondPic;
  } else {
    port->Options &= static_cast<uint16_t>(~OptSecondPic);
  }
  if (install_vector) pc::Hardware().SetVector(port->Vector, IrqEntry[port->IrqSlot]);
  if (mask.bit != 0) {
    ClearMaskBit(mask.port, mask.bit);
    if (mask.port == pic::kSlaveMask) ClearMaskBit(pic::kMasterMask, pic::kCascadeBit);
  }
  port->McrCopy = static_cast<uint8_t>(ReadReg(base, uart::kMcr) | uart::kMcrOut2);
  WriteReg(base, uart::kMcr, port->McrCopy);
  port->TxIdle = true;
  port->ThreOn = false;
}

void DisableInterrupts(PortPtr port, bool restore_vector) {
  pc::InterruptGuard guard;
  const uint16_t base = port->Base;
  port->McrCopy &= static_cast<uint8_t>(~uart::kMcrOut2);
  WriteReg(base, uart::kMcr, port->McrCopy);
  WriteReg(base, uart::kIer, 0);
  DiscardReg(base, uart::kLsr);
  DiscardReg(base, uart::kMsr);
  DiscardReg(base, uart::kRbr);
  DiscardReg(base, uart::kIir);
  const MaskBit mask = MaskBitOf(port->Irq);
  if (mask.bit != 0) SetMaskBit(mask.port, mask.bit);
  if (restore_vector) pc::Hardware().SetVector(port->Vector, port->SavedState.SavedVector);
}

}  // namespace serial::uart8250
