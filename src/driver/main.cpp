// dahtone: Morse code as text in, a Standard MIDI File out.
#include "driver/run.h"

int main(int argc, char **argv) { return dahtone_main(argc, argv); }
