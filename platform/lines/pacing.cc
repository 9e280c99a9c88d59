/*
 * Works out the time of one character by counting its half bits: 8 data bits, no parity and one
 * stop bit make 2 * 9 + 2 = 20.
 */
#include "platform/lines/pacing.h"

#include "platform/uart_regs.h"

namespace pc::lines {

std::chrono::nanoseconds CharacterTime(uint16_t divisor, uint8_t lcr) {
  // A latch of 0 divides by 65536, the slowest rate.
  constexpr int64_t kZeroLatch = 0x10000;
  int64_t divide_by = divisor == 0 ? kZeroLatch : divisor;
  // In half bits, so that 1.5 stop bits stay exact.
  int data_bits = 5 + (lcr & uart::kLcrWordLengthMask);
  int half_bits = 2 * (1 + data_bits);
  if (lcr & uart::kLcrParityEnable) half_bits += 2;
  if (lcr & uart::kLcrTwoStopBits) {
    half_bits += data_bits == 5 ? 3 : 4;
  } else {
    half_bits += 2;
  }
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  // Multiplying first keeps precision; at most 24 half bits and a divisor of 65536 stay far inside
  // 64 bits.
  int64_t nanos = kNanosPerSecond * half_bits * divide_by / (2 * int64_t{uart::kDivisorClock});
  return std::chrono::nanoseconds(nanos);
}

}  // namespace pc::lines
