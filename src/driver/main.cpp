// dahtone: Morse code as text in, a Standard MIDI File out.
#include "driver/run.h"

// The status is the low 8 bits of what the run returns, on every system.
int main(int argc, char **argv) { return dahtone_main(argc, argv) & 0xFF; }
