/* dahtone_web: the settings record for JavaScript, one setter a field: no layout spelt out. */
#include <emscripten.h>
#include <stdint.h>
#include <stdlib.h>

#include "convert/dahtone.h"

/* A record with the defaults of a plain `dahtone in out`; free() it. */
EMSCRIPTEN_KEEPALIVE struct dahtone_settings *dahtone_web_settings_new(void)
{
	struct dahtone_settings *s = malloc(sizeof *s);
	if (s)
		dahtone_default_settings(s);
	return s;
}

/* Each setter refuses (returns 0) a value its field cannot hold, rather than
   truncating it into one that the converter would take as valid. */
#define DAHTONE_WEB_SETTER(field)                                                                  \
	EMSCRIPTEN_KEEPALIVE int dahtone_web_set_##field(struct dahtone_settings *s, uint32_t v)   \
	{                                                                                          \
		s->field = v;                                                                      \
		return s->field == v;                                                              \
	}

DAHTONE_WEB_SETTER(tempo)
DAHTONE_WEB_SETTER(note)
DAHTONE_WEB_SETTER(velocity)
DAHTONE_WEB_SETTER(program)
DAHTONE_WEB_SETTER(text)
DAHTONE_WEB_SETTER(bend)
DAHTONE_WEB_SETTER(farnsworth)
