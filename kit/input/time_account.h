// Call time, counted in whole seconds from the BIOS ticks.
#pragma once

#include <cstdint>

namespace kit {

inline constexpr double kTicksPerSecondApprox = 18.2;
inline constexpr int32_t kIdleLimitSecs = 300;

int32_t ElapsedSeconds(uint32_t stamp);
int32_t TimeLeft();
int32_t IdleLeft();
int32_t RefreshLeft();

}  // namespace kit
