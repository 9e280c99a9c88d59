// A serial line: what is plugged into a UART's connector. The UART model and the line
// backends meet only here.
//
// Threading: a UART calls its line's methods on the main line only, from inside its
// own work, so a line never calls back into the UART from inside those methods; it
// queues the work and does it later, on the main line in the idle wait or on a thread
// of its own (a paced line, the loopback plug). The UartSide methods are safe from any
// thread: from another thread they go to the UART's mailbox.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pc {

// The UART as its line sees it.
class UartSide {
 public:
  virtual ~UartSide() = default;
  // True when the receive side (RBR, or the FIFO) can take a byte now.
  virtual bool RxHasRoom() = 0;
  // A byte arrives on the wire; `line_errors` carries LSR parity/framing/break bits.
  virtual void Receive(uint8_t byte, uint8_t line_errors = 0) = 0;
  // The modem-status inputs changed: any of MSR's CTS, DSR, RI, DCD bits (0xF0).
  // The UART sets the delta bits itself.
  virtual void SetModemInputs(uint8_t msr_lines) = 0;
  // The line can take bytes again after TrySend refused one.
  virtual void LineReady() = 0;
};

class Line {
 public:
  virtual ~Line() = default;
  // Connects the line to its UART and starts the line's own work. May block, for a
  // listening line, until the caller has connected.
  virtual void Attach(UartSide* uart) = 0;
  // Stops the line's work (and its thread, if it has one); the UART is not called
  // afterwards.
  virtual void Detach() = 0;
  // The UART sends a byte. Returns false when the line cannot take it now; the UART
  // then keeps its transmitter busy until LineReady.
  virtual bool TrySend(uint8_t byte) = 0;
  // The UART's MCR changed (DTR 0x01, RTS 0x02). DTR falling hangs the line up.
  virtual void ModemControl(uint8_t mcr) = 0;
  // Line settings: divisor latch value and LCR (speed, data bits, parity, stop bits).
  virtual void LineSettings(uint16_t divisor, uint8_t lcr) = 0;
  // LCR's break bit.
  virtual void SetBreak(bool on) = 0;
  // The UART's receive side has room again after RxHasRoom said false (the program
  // read RBR or the FIFO, or reset the FIFO). Called from inside the UART's work: have
  // the line's work (in the idle wait, or on its thread) call Receive; never call the
  // UART from here.
  virtual void ReceiveReady() {}
  // The UART's receive side has room now (the program has just read RBR): a line that
  // holds received bytes may hand the next one over at once, returning true with
  // *byte and *line_errors set, instead of handing it over later with Receive.
  // The UART asks again while it has room. Called from inside the UART's work: never
  // call the UART from here. A line that returns false keeps the Receive path.
  virtual bool PullReceived(uint8_t* byte, uint8_t* line_errors) {
    (void)byte;
    (void)line_errors;
    return false;
  }
};

// Makes the line a ZVPC_COMn setting names: loopback, tcp-listen:HOST:PORT,
// telnet-listen:HOST:PORT, tcp-connect:HOST:PORT, telnet-connect:HOST:PORT, fd:N,
// telnet-fd:N, stdio, tty:PATH, each with optional ",utf8" and ",baud" suffixes. Returns nullptr
// (and a message in *error) for a bad setting.
std::unique_ptr<Line> MakeLine(std::string_view setting, std::string* error);

}  // namespace pc
