// speed: the optional third argument and the tempo it selects.
#ifndef DAHTONE_DRIVER_SPEED_H
#define DAHTONE_DRIVER_SPEED_H

#include <cstdint>

// Leading blanks, an optional sign, then digits up to the first non-digit;
// saturates at the int32_t limits. No digits reads as 0.
int32_t read_speed(const char *text);

// Microseconds per quarter note for a speed: 50,000,000 / speed, where a speed
// of 0 or below means the default, clamped into the 24 bits of Set Tempo.
uint32_t tempo_for_speed(int32_t speed);

#endif
