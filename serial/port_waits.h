// The small routines the door kit calls on an open port, beyond serial.h.
#pragma once

#include <cstdint>

#include "serial/serial.h"
#include "serial/tick_timer.h"

namespace serial {

// One turn of DrainOutput's wait: true when the timer has run out (ErrTimeout) or the
// port's AbortFunc asks to stop (ErrAborted).
bool DrainStep(PortPtr port, TickTimer& timer);

// Returns the modem-status copy as it was, then keeps only the bits in `mask`.
uint8_t ModemStatusClear(PortPtr port, uint8_t mask);

}  // namespace serial
