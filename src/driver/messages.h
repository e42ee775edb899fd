// messages: every line the program says, on standard error.
#ifndef DAHTONE_DRIVER_MESSAGES_H
#define DAHTONE_DRIVER_MESSAGES_H

// printf-style, one whole line a call; names and values are UTF-8.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void say(const char *format, ...);

#endif
