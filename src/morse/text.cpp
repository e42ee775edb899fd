// text: UTF-8 decoded across blocks, characters keyed as elements and lyrics.
//
// A character is read with the combining marks after it and composed as NFC
// composes it, so that a letter typed in parts is one character; what has no
// code of its own sounds as its base letter, unless U+0338 negates the base
// (U+2260 NOT EQUAL TO, '=' and U+0338): the tables have no code for it, and
// compose it from its parts, so that it is named so and '<' with the overlay
// is no bracket.
//
// Within a character its elements are one unit apart (the element rules do
// that); characters are letter_gap_units apart and words word_gap_units, so
// that PARIS and its word gap last exactly 50 units. Blanks before the first
// character sound nothing; blanks after the last end the track with a word gap.
// Each character, or prosign, is a Lyric event at the time its first element
// starts. A meta event ends running status, so the note after it carries its
// status byte again.
#include "morse/text.h"

#include <cstring>

#include "morse/alphabets.h"
#include "morse/unicode_tables.h"

namespace dahtone
{

// Capitals for the small letters of ASCII and Latin-1 (but the division sign).
constexpr uint32_t capital(uint32_t c)
{
	if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
		return c - 0x20;
	return c;
}

// The table above by code point, for the first 256 (either case): what most
// text is made of, found without a search.
struct latin1_codes {
	const char *of[256];
};

constexpr latin1_codes make_latin1_codes()
{
	latin1_codes t{};
	for (uint32_t c = 0; c < 256; c++)
		for (const code_entry &e : code_table)
			if (e.code == capital(c))
				t.of[c] = e.morse;
	return t;
}

constexpr latin1_codes latin1 = make_latin1_codes();

// Binary search over a table in order of what key() gives.
template <typename T, size_t N, typename Key, typename Code>
static const T *find(const T (&table)[N], Code code, Key key)
{
	size_t lo = 0, hi = N;
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		if (key(table[mid]) < code)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < N && key(table[lo]) == code ? &table[lo] : nullptr;
}

template <size_t N> static const code_entry *find_code(const code_entry (&table)[N], uint32_t c)
{
	return find(table, c, [](const code_entry &e) { return e.code; });
}

static const uc_fold *find_fold(uint32_t c)
{
	return find(uc_folds, c, [](const uc_fold &f) { return f.code; });
}

static const uc_case *find_capital(uint32_t c)
{
	return find(uc_capitals, c, [](const uc_case &k) { return k.small; });
}

template <size_t N> static bool in_ranges(const uc_range (&r)[N], uint32_t c)
{
	for (const uc_range &x : r)
		if (c >= x.first && c <= x.last)
			return true;
	return false;
}

// Blanks and line ends: every White_Space character. Any run of them between
// words is one word gap.
static bool is_blank(uint32_t c) { return in_ranges(uc_white_space, c); }

// Zero-width and format characters are nothing, anywhere.
static bool is_nothing(uint32_t c)
{
	return (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

// A combining mark's canonical class, 0 for a character that is not one.
static unsigned combining_class(uint32_t c)
{
	if (c < 0x300)
		return 0;
	size_t lo = 0, hi = sizeof uc_marks / sizeof uc_marks[0];
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		if (uc_marks[mid].last < c)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < sizeof uc_marks / sizeof uc_marks[0] && uc_marks[lo].first <= c
	               ? uc_marks[lo].ccc
	               : 0;
}

// The table is in order of first, then second.
static uint32_t composed(uint32_t first, uint32_t second)
{
	const uc_pair *p = find(uc_pairs, uint64_t{first} << 32 | second, [](const uc_pair &q) {
		return uint64_t{q.first} << 32 | q.second;
	});
	return p != nullptr ? p->composite : 0;
}

constexpr uint32_t voiced_mark = 0x3099, semi_voiced_mark = 0x309A;
constexpr uint32_t voiced_sign = 0x309B, semi_voiced_sign = 0x309C;

// Characters typed for others that have a code: the typographic forms of
// ITU punctuation, Latin letters with no decomposition to a base, the
// small kana, and the Arabic letters written as others.
static const struct {
	uint32_t code;
	uint32_t as[3];
} typed_as[] = {
        {0x00AB, {'"'}},           {0x00BB, {'"'}},      {0x0110, {'D'}},      {0x0111, {'D'}},
        {0x0126, {'H'}},           {0x0127, {'H'}},      {0x0131, {'I'}},      {0x013F, {'L'}},
        {0x0140, {'L'}},           {0x0152, {'O', 'E'}}, {0x0153, {'O', 'E'}}, {0x0166, {'T'}},
        {0x0167, {'T'}},           {0x02BC, {'\''}},     {0x03C2, {0x03A3}},   {0x0491, {0x0490}},
        {0x0629, {0x0647}},        {0x0649, {0x064A}},   {0x1E9E, {0xDF}},     {0x2010, {'-'}},
        {0x2011, {'-'}},           {0x2013, {'-'}},      {0x2014, {'-'}},      {0x2018, {'\''}},
        {0x2019, {'\''}},          {0x201C, {'"'}},      {0x201D, {'"'}},      {0x201E, {'"'}},
        {0x2026, {'.', '.', '.'}}, {0x2032, {'\''}},     {0x2033, {'"'}},      {0x2212, {'-'}},
        {0x30A1, {0x30A2}},        {0x30A3, {0x30A4}},   {0x30A5, {0x30A6}},   {0x30A7, {0x30A8}},
        {0x30A9, {0x30AA}},        {0x30C3, {0x30C4}},   {0x30E3, {0x30E4}},   {0x30E5, {0x30E6}},
        {0x30E7, {0x30E8}},        {0x30EE, {0x30EF}},   {0x30F5, {0x30AB}},   {0x30F6, {0x30B1}},
};

// The table a code point's alphabet has, if any: the chosen alphabet's
// first, where its script has more than one, then the script's own.
static const char *alphabet_code(uint32_t c, bool &kana, unsigned alphabet)
{
	const code_entry *e = nullptr;
	kana = false;
	if (c >= 0xC0 && c < 0x180)
		e = find_code(latin_table, c);
	else if (c >= 0x370 && c < 0x400)
		e = find_code(greek_table, c);
	else if (c >= 0x400 && c < 0x530) {
		if (alphabet == alphabet_ukrainian)
			e = find_code(ukrainian_table, c);
		if (e == nullptr)
			e = find_code(cyrillic_table, c);
	} else if (c >= 0x590 && c < 0x600)
		e = find_code(hebrew_table, c);
	else if (c >= 0x600 && c < 0x700) {
		if (alphabet == alphabet_persian)
			e = find_code(persian_table, c);
		if (e == nullptr)
			e = find_code(arabic_table, c);
	} else if (c >= 0x3000 && c < 0x3100) {
		e = find_code(wabun_table, c);
		kana = true;
	}
	return e != nullptr ? e->morse : nullptr;
}

static bool add_sound(uint32_t code, text_sound &s, unsigned depth);

static bool add_one(text_sound &s, const char *morse, bool kana)
{
	if (s.n == sizeof s.morse / sizeof s.morse[0] || (s.n > 0 && s.kana != kana))
		return false;
	s.morse[s.n++] = morse;
	s.kana = kana;
	return true;
}

static bool add_sound(uint32_t code, text_sound &s, unsigned depth)
{
	if (depth > 4)
		return false;
	if (code < 0x100 && latin1.of[code] != nullptr)
		return add_one(s, latin1.of[code], false);
	if ((code >= 0x3041 && code <= 0x3096) || code == 0x309D || code == 0x309E)
		code += 0x60; // hiragana, as katakana
	for (const auto &t : typed_as)
		if (t.code == code) {
			for (uint32_t a : t.as)
				if (a != 0 && !add_sound(a, s, depth + 1))
					return false;
			return true;
		}
	if (const uc_case *k = find_capital(code))
		code = k->capital;
	bool kana;
	if (const char *m = alphabet_code(code, kana, s.alphabet))
		return add_one(s, m, kana);
	if (const uc_fold *f = find_fold(code)) {
		if (!add_sound(f->base, s, depth + 1))
			return false;
		return f->mark == 0 ||
		       add_sound(f->mark == voiced_mark ? voiced_sign : semi_voiced_sign, s,
		                 depth + 1);
	}
	return false;
}

bool text_sound_of(uint32_t code, text_sound &s, text_alphabet alphabet)
{
	s.alphabet = alphabet;
	s.n = 0;
	s.kana = false;
	return add_sound(code, s, 0);
}

// The sound of a whole character: its composed code point, and a kana's
// voiced or semi-voiced mark typed apart and left beside it.
static bool group_sound(const text_group &g, text_sound &s, unsigned alphabet)
{
	if (!text_sound_of(g.code, s, static_cast<text_alphabet>(alphabet)))
		return false;
	for (size_t i = 0; i < g.mark_count; i++)
		if (s.kana && s.n == 1 &&
		    (g.marks[i] == voiced_mark || g.marks[i] == semi_voiced_mark))
			add_one(s, alphabet_code(g.marks[i] + 2, s.kana, alphabet), true);
	return true;
}

template <size_t N>
static const uc_decomposition *find_decomposition(const uc_decomposition (&table)[N], uint32_t c)
{
	return find(table, c, [](const uc_decomposition &d) { return uint32_t{d.code}; });
}

// Where NFC takes a character apart to other effect than keeping it whole: a
// character it never keeps, or one with a mark typed after it of a lower
// class than one of its own, which NFC puts among them.
static const uc_decomposition *taken_apart(const text_group &g)
{
	if (const uc_decomposition *d = find_decomposition(uc_singletons, g.code))
		return d;
	if (g.mark_count == 0)
		return nullptr;
	unsigned lowest = 255;
	for (size_t i = 0; i < g.mark_count; i++) {
		unsigned ccc = combining_class(g.marks[i]);
		lowest = ccc < lowest ? ccc : lowest;
	}
	const uc_decomposition *d = find_decomposition(uc_decompositions, g.code);
	return d != nullptr && lowest < d->below ? d : nullptr;
}

// A mark as NFC takes it apart: its parts, into out; how many.
static size_t mark_parts(uint32_t c, uint32_t *out)
{
	for (const uc_mark_parts &p : uc_mark_decompositions)
		if (p.mark == c) {
			out[0] = p.parts[0];
			out[1] = p.parts[1];
			return p.parts[1] != 0 ? 2 : 1;
		}
	out[0] = c;
	return 1;
}

// Canonical composition of a character and its marks, as NFC does it: the
// character taken apart where NFC would take it apart to other effect (a
// mark typed after it of a lower class than one of its own goes among them:
// Å and U+0328 is Ą and U+030A; U+212B is Å), the marks in canonical order,
// each composed with the character unless an earlier mark of the same class
// or above stayed apart. The marks left are those not composed, the first
// text_marks_max of them.
static void compose(text_group &g)
{
	if (g.mark_count == 0 && g.code < uc_singletons[0].code)
		return; // most text: nothing to compose, nothing to take apart
	if (combining_class(g.code) != 0)
		return;
	const uc_decomposition *d = taken_apart(g);
	if (d == nullptr && g.mark_count == 0)
		return;
	uint32_t m[3 + 2 * text_marks_max];
	unsigned char k[3 + 2 * text_marks_max];
	size_t n = 0, left = 0;
	unsigned blocked = 0;

	if (d != nullptr) {
		g.code = d->starter;
		for (uint16_t x : d->marks)
			if (x != 0)
				m[n++] = x;
	}
	for (size_t i = 0; i < g.mark_count; i++)
		n += mark_parts(g.marks[i], m + n);
	for (size_t i = 0; i < n; i++) {
		k[i] = static_cast<unsigned char>(combining_class(m[i]));
		for (size_t j = i; j > 0 && k[j - 1] > k[j]; j--) {
			uint32_t x = m[j];
			m[j] = m[j - 1];
			m[j - 1] = x;
			unsigned char y = k[j];
			k[j] = k[j - 1];
			k[j - 1] = y;
		}
	}
	for (size_t i = 0; i < n; i++) {
		uint32_t c = blocked < k[i] ? composed(g.code, m[i]) : 0;
		if (c != 0) {
			g.code = c;
			continue;
		}
		blocked = k[i];
		if (left < text_marks_max)
			g.marks[left] = m[i];
		left++;
	}
	g.mark_count = static_cast<unsigned char>(left < text_marks_max ? left : text_marks_max);
}

void text_begin(text_state &t, bool keep_problems, text_lyrics lyrics, text_alphabet alphabet,
                unsigned each)
{
	std::memset(&t, 0, sizeof t);
	t.word.times = each;
	t.line = t.column = 1;
	t.keep_problems = keep_problems;
	t.lyrics = lyrics;
	t.group_at = t.open_at = text_not_kept;
	t.alphabet = alphabet;
}

// The gap before a character: between words or between letters, in units,
// as musical time sets them or else the plain ones.
static unsigned gap_before(const converter_state &state, bool word)
{
	unsigned given = word ? state.grid.word_gap : state.grid.letter_gap;
	return given != 0 ? given : word ? word_gap_units : letter_gap_units;
}

// A character taken to ASCII, for players that read lyrics as Latin-1 or
// ASCII: a letter as the base letter of its decomposition, code of its own or
// none (Ą is A, Ǽ is Æ, AE), a typographic form as the character it sounds
// as; '?' for what has no such form.
static size_t fold_to_ascii(uint32_t code, unsigned char *dst)
{
	// The letters with no decomposition.
	static const struct {
		uint32_t code;
		const char *ascii;
	} folds[] = {
	        {0xC6, "AE"}, {0xD7, "x"},  {0xD8, "O"},  {0xD0, "D"},    {0xDE, "TH"},
	        {0xDF, "ss"}, {0x141, "L"}, {0x142, "l"}, {0x1E9E, "SS"},
	};
	uint32_t big = code >= 0xE0 && code <= 0xFE && code != 0xF7 ? code - 0x20 : code;

	if (code < 0x80) {
		dst[0] = static_cast<unsigned char>(code);
		return 1;
	}
	for (const auto &f : folds)
		if (f.code == big) {
			size_t n = std::strlen(f.ascii);
			for (size_t i = 0; i < n; i++)
				dst[i] = static_cast<unsigned char>(
				        big == code ? f.ascii[i] : f.ascii[i] | 0x20);
			return n;
		}
	if (const uc_fold *f = find_fold(code))
		return fold_to_ascii(f->base, dst);
	for (const auto &t : typed_as)
		if (t.code == code && t.as[0] < 0x80) {
			size_t n = 0;
			bool small = code == 0x111 || code == 0x127 || code == 0x131 ||
			             code == 0x140 || code == 0x153 || code == 0x167;
			for (uint32_t a : t.as)
				if (a != 0)
					dst[n++] = static_cast<unsigned char>(small ? a | 0x20 : a);
			return n;
		}
	dst[0] = '?';
	return 1;
}

static void problem(text_state &t, text_problem_kind kind, uint32_t code, uint32_t line,
                    uint32_t column)
{
	if (!t.keep_problems)
		return;
	if (t.problem_count < text_problems_kept)
		t.problems[t.problem_count] = text_problem{kind, code, line, column};
	t.problem_count++;
}

static void element(converter_state &state, byte_sink *out, unsigned units)
{
	if (out != nullptr)
		write_element(*out, state, units);
	else
		count_element(state, units);
}

static void elements(converter_state &state, byte_sink *out, const char *m)
{
	for (; *m != '\0'; m++)
		element(state, out, *m == '.' ? dot_units : dash_units);
}

// Wabun's SN after its run of kana, a letter after the last of them.
static void close_wabun(text_state &t, converter_state &state, byte_sink *out)
{
	if (!t.in_wabun)
		return;
	t.in_wabun = false;
	add_silence(state, gap_before(state, false));
	elements(state, out, wabun_close);
}

// A command inside a prosign waits in it, taken where it stands once the
// prosign sounds: a group of no character, the command in its bytes.
constexpr uint32_t command_group_code = 0xFFFFFFFF;

static bool is_command_group(const text_group &g) { return g.code == command_group_code; }

static void take_command_group(text_state &t, converter_state &state, byte_sink *out,
                               const text_group &g)
{
	command c;
	std::memcpy(&c, g.bytes, sizeof c);
	command_fault f = converter_command(state, out, c);
	if (f != command_fine)
		problem(t, text_bad_command, command_problem_code(c.letter, f), g.line, g.column);
}

// --each: a character or prosign just keyed, kept with its word.
static void keep_for_each(text_state &t, const text_group *cs, size_t n, bool prosign)
{
	text_word &w = t.word;

	if (w.times <= 1 || w.replaying || w.too_long)
		return;
	if (w.groups + n > each_characters_max) {
		w.too_long = true;
		return;
	}
	std::memcpy(w.group + w.groups, cs, n * sizeof cs[0]);
	w.groups += n;
	w.key_size[w.keys] = static_cast<unsigned char>(n);
	w.key_prosign[w.keys++] = prosign;
}

// The gap before, the lyric, then the elements of n characters: run
// together for a prosign, else a letter apart (a character that sounds as
// several). A run of kana opens with Wabun's DO and closes with its SN.
static void key(text_state &t, converter_state &state, byte_sink *out, const text_group *cs,
                size_t n, bool prosign)
{
	unsigned char lyric[2 + text_group_bytes_max * prosign_max];
	size_t len = 0;
	text_sound s[prosign_max];

	for (size_t i = 0; i < n; i++)
		if (!is_command_group(cs[i]))
			group_sound(cs[i], s[i], t.alphabet);
		else
			s[i] = text_sound{};
	if (!s[0].kana || prosign)
		close_wabun(t, state, out);
	if (t.sounded && t.blank)
		add_word_space(state, gap_before(state, true));
	else if (t.sounded)
		add_silence(state, gap_before(state, false));
	if (t.sounded && t.blank && state.pace.on)
		pace_word_gap(state);
	if (t.blank)
		start_word(state);
	if (state.pace.on)
		pace_word_start(state, out);
	if (s[0].kana && !prosign && !t.in_wabun) {
		elements(state, out, wabun_open);
		add_silence(state, gap_before(state, false));
		t.in_wabun = true;
	}
	if (prosign)
		lyric[len++] = '<';
	for (size_t i = 0; i < n; i++) {
		if (is_command_group(cs[i]))
			continue;
		if (t.lyrics == lyrics_ascii) {
			len += fold_to_ascii(cs[i].code, lyric + len);
			continue;
		}
		std::memcpy(lyric + len, cs[i].bytes, cs[i].size);
		len += cs[i].size;
	}
	if (prosign)
		lyric[len++] = '>';
	if (state.hold.on)
		word_text(state, out, lyric, len);
	if (t.lyrics != lyrics_none && out != nullptr)
		write_lyric(*out, state, lyric, len);
	else if (t.lyrics != lyrics_none)
		count_lyric(state, len);
	state.grid.letter_due = true;
	for (size_t i = 0; i < n; i++) {
		if (is_command_group(cs[i]))
			take_command_group(t, state, out, cs[i]);
		for (unsigned k = 0; k < s[i].n; k++) {
			if (k > 0 && !prosign)
				add_silence(state, gap_before(state, false));
			elements(state, out, s[i].morse[k]);
		}
	}
	t.sounded = true;
	t.blank = false;
	keep_for_each(t, cs, n, prosign);
}

// --each: the word just ended sounds again, as often as asked, each time
// after a word gap; then the next word is kept from its start.
static void sound_word_again(text_state &t, converter_state &state, byte_sink *out)
{
	text_word &w = t.word;
	const bool blank = t.blank;

	if (w.times > 1 && !w.too_long && w.keys > 0) {
		w.replaying = true;
		for (unsigned r = 1; r < w.times; r++)
			for (size_t k = 0, at = 0; k < w.keys; at += w.key_size[k++]) {
				t.blank = k == 0;
				key(t, state, out, w.group + at, w.key_size[k], w.key_prosign[k]);
			}
		w.replaying = false;
		t.blank = blank;
	}
	w.groups = w.keys = 0;
	w.too_long = false;
}

// Copying: the last character's bytes leave the copy, unless a prosign in
// the copy needs them to break it, or they began in an earlier block.
static void retract(text_state &t)
{
	if (t.keep != nullptr && !t.must_keep && t.group_at != text_not_kept) {
		t.kept = t.group_at;
		t.separate = true;
	}
	t.group_at = text_not_kept;
}

static void take_plain(text_state &t, converter_state &state, byte_sink *out, const text_group &c)
{
	text_sound s;

	if (is_command_group(c)) {
		take_command_group(t, state, out, c);
	} else if (is_blank(c.code)) {
		if (!t.blank && t.sounded)
			sound_word_again(t, state, out); // the word has ended
		if (t.blank == t.sounded)
			retract(t); // changes nothing
		t.blank = t.sounded;
	} else if (c.code == '<') {
		t.in_prosign = true;
		t.prosign_len = 0;
		t.prosign_open = c;
		// One that breaks a prosign in the copy must stay there.
		t.open_at = t.must_keep ? text_not_kept : t.group_at;
	} else if (!group_sound(c, s, t.alphabet)) {
		problem(t, text_no_code, c.code, c.line, c.column);
		retract(t);
	} else {
		key(t, state, out, &c, 1, false);
	}
	t.must_keep = false;
}

// A prosign that never closed: its '<' has no code, the rest sound as
// letters. In the copy the '<' goes, if it is in this block; if not, true:
// what broke the prosign must stay in the copy to break it there too.
static bool drop_prosign(text_state &t, converter_state &state, byte_sink *out)
{
	text_group kept[prosign_max];
	size_t n = t.prosign_len, open = t.prosign_open.size;
	bool need = t.keep != nullptr && t.open_at == text_not_kept;

	problem(t, text_no_code, '<', t.prosign_open.line, t.prosign_open.column);
	std::memcpy(kept, t.prosign, n * sizeof kept[0]);
	t.in_prosign = false;
	if (t.keep != nullptr && !need) {
		std::memmove(t.keep + t.open_at, t.keep + t.open_at + open,
		             t.kept - t.open_at - open);
		t.kept -= open;
		if (t.group_at != text_not_kept && t.group_at > t.open_at)
			t.group_at -= open;
	}
	t.open_at = text_not_kept;
	size_t at = t.group_at;
	for (size_t i = 0; i < n; i++)
		take_plain(t, state, out, kept[i]);
	t.group_at = at;
	return need;
}

// A command read whole: taken now, or in a prosign where it stands, or left
// out as a problem with its place.
static void finish_command(text_state &t, converter_state &state, byte_sink *out)
{
	command c;
	command_fault f = command_read(t.scan, c, state.pace.octaves);

	// A prosign too full to hold it is no prosign: its letters sound first.
	if (f == command_fine && t.in_prosign && t.prosign_len == prosign_max)
		drop_prosign(t, state, out);
	if (f == command_fine && t.in_prosign) {
		text_group &g = t.prosign[t.prosign_len++];
		g = text_group{};
		g.code = command_group_code;
		g.line = t.scan.line;
		g.column = t.scan.column;
		static_assert(sizeof c <= sizeof g.bytes, "a command fits a group's bytes");
		std::memcpy(g.bytes, &c, sizeof c);
		return;
	}
	if (f == command_fine)
		f = converter_command(state, out, c);
	if (f != command_fine)
		problem(t, text_bad_command, command_problem_code(t.scan.letter, f), t.scan.line,
		        t.scan.column);
}

// Commands: true when the character is a command's, which sounds nothing.
static bool take_command_char(text_state &t, converter_state &state, byte_sink *out,
                              const text_group &c)
{
	const command_step step =
	        command_next(t.scan, c.code < 0x80 ? static_cast<unsigned char>(c.code) : 0);

	if (step == command_took)
		return true;
	if (step == command_complete) {
		finish_command(t, state, out);
		// What ended it stays in the copy, to end it there too.
		t.must_keep = true;
	}
	if (c.code != command_mark)
		return false;
	command_open(t.scan, c.line, c.column);
	return true;
}

static void take_group(text_state &t, converter_state &state, byte_sink *out, text_group &c)
{
	compose(c);
	if (state.pace.commands && take_command_char(t, state, out, c))
		return;
	if (t.in_prosign) {
		text_sound s;
		if (c.code == '>' && t.prosign_len > 0) {
			t.in_prosign = false;
			t.open_at = text_not_kept;
			key(t, state, out, t.prosign, t.prosign_len, true);
			return;
		}
		if (c.code != '<' && c.code != '>' && group_sound(c, s, t.alphabet) && !s.kana &&
		    t.prosign_len < prosign_max) {
			t.prosign[t.prosign_len++] = c;
			return;
		}
		const bool ends_command = t.must_keep; // its letters reset it
		t.must_keep = drop_prosign(t, state, out) || ends_command;
	}
	take_plain(t, state, out, c);
}

// The last character is whole: nothing more can join it.
static void flush_group(text_state &t, converter_state &state, byte_sink *out)
{
	if (!t.has_group)
		return;
	t.has_group = false;
	take_group(t, state, out, t.group);
}

// A line ends at LF, at CR LF and at a lone CR.
static void end_line(text_state &t, uint32_t code)
{
	bool lf_after_cr = code == '\n' && t.after_cr;
	t.after_cr = code == '\r';
	if (code == '\n' || code == '\r') {
		t.line += lf_after_cr ? 0 : 1;
		t.column = 1;
	}
}

// Copying: a byte that is never UTF-8 where something was left out, so
// that a mark after it stays on its own, as it was after what went. Outside
// a prosign it changes nothing else.
static void separate(text_state &t)
{
	t.keep[t.kept++] = 0xFF;
	t.separate = false;
}

// Copying: the bytes of the character just read that stand in this block.
static void keep_pending(text_state &t, const unsigned char *at)
{
	if (t.keep == nullptr)
		return;
	size_t n = t.pending_in_block;
	std::memmove(t.keep + t.kept, at - n + 1, n);
	t.kept += n;
	t.separate = false;
}

static void take_char(text_state &t, converter_state &state, byte_sink *out,
                      const unsigned char *at)
{
	const text_char &c = t.pending;
	bool whole = !t.straddles;

	t.straddles = false;
	if (is_nothing(c.code)) {
		if (c.code == 0xFEFF)
			t.column = c.column; // a byte order mark takes no column
		if (!whole)
			keep_pending(t, at); // its first bytes are in the copy already
		t.after_cr = false;          // a CR before it ended a line of its own
		return;
	}
	text_group &g = t.group;
	if (t.has_group && !is_blank(g.code) && combining_class(c.code) != 0) {
		if (g.mark_count < text_marks_max) {
			g.marks[g.mark_count++] = c.code;
			std::memcpy(g.bytes + g.size, c.bytes, c.size);
			g.size = static_cast<unsigned char>(g.size + c.size);
		}
		if (!whole)
			t.group_at = text_not_kept;
		keep_pending(t, at);
		t.after_cr = false;
		return;
	}
	flush_group(t, state, out);
	t.has_group = true;
	g.code = c.code;
	g.line = c.line;
	g.column = c.column;
	g.mark_count = 0;
	std::memcpy(g.bytes, c.bytes, c.size);
	g.size = c.size;
	t.group_at = whole && t.keep != nullptr ? t.kept : text_not_kept;
	if (t.keep != nullptr && t.separate && combining_class(c.code) != 0)
		separate(t); // a mark on its own here stays so in the copy, or both go
	keep_pending(t, at);
	end_line(t, c.code);
}

// A byte that is not UTF-8: it ends the character before it and breaks a
// prosign, as a character with no code does.
static void take_bad(text_state &t, converter_state &state, byte_sink *out, unsigned char b,
                     uint32_t line, uint32_t column, bool in_copy)
{
	flush_group(t, state, out);
	t.after_cr = false;
	t.group_at = text_not_kept;
	if (t.in_prosign && drop_prosign(t, state, out) && !in_copy)
		separate(t); // so that the copy's prosign breaks
	else if (t.keep != nullptr && !in_copy)
		t.separate = true;
	problem(t, text_not_utf8, b, line, column);
}

// The range a continuation byte must fall in, by the lead byte and its place:
// no overlong forms, no surrogates, nothing past U+10FFFF.
static bool continues(unsigned char lead, unsigned place, unsigned char b)
{
	unsigned char lo = 0x80, hi = 0xBF;

	if (place == 1 && lead == 0xE0)
		lo = 0xA0;
	else if (place == 1 && lead == 0xED)
		hi = 0x9F;
	else if (place == 1 && lead == 0xF0)
		lo = 0x90;
	else if (place == 1 && lead == 0xF4)
		hi = 0x8F;
	return b >= lo && b <= hi;
}

// Continuation bytes after a lead byte, or -1 for a byte no character starts with.
static int continuation_bytes(unsigned char b)
{
	if (b < 0x80)
		return 0;
	if (b >= 0xC2 && b <= 0xDF)
		return 1;
	if (b >= 0xE0 && b <= 0xEF)
		return 2;
	if (b >= 0xF0 && b <= 0xF4)
		return 3;
	return -1;
}

// A sequence that stopped short is one bad byte: its lead. What of it
// reached the copy stays there, where it is as bad.
static void drop_pending(text_state &t, converter_state &state, byte_sink *out)
{
	if (t.need > 0)
		take_bad(t, state, out, t.pending.bytes[0], t.pending.line, t.pending.column,
		         t.straddles);
	t.need = 0;
	t.straddles = false;
}

static void take_byte(text_state &t, converter_state &state, byte_sink *out,
                      const unsigned char *at)
{
	text_char &c = t.pending;
	unsigned char b = *at;

	if (t.need > 0) {
		if (continues(c.bytes[0], c.size, b)) {
			c.code = c.code << 6 | (b & 0x3F);
			c.bytes[c.size++] = b;
			t.pending_in_block++;
			if (--t.need == 0)
				take_char(t, state, out, at);
			return;
		}
		drop_pending(t, state, out);
	}
	c.line = t.line;
	c.column = t.column++;
	c.bytes[0] = b;
	c.size = 1;
	t.pending_in_block = 1;
	int more = continuation_bytes(b);
	if (more < 0) {
		take_bad(t, state, out, b, c.line, c.column, false);
		return;
	}
	c.code = more == 0 ? b : b & (0x3F >> more);
	t.need = static_cast<unsigned>(more);
	if (more == 0)
		take_char(t, state, out, at);
}

void text_feed(text_state &t, converter_state &state, byte_sink *out, const unsigned char *in,
               size_t n)
{
	for (size_t i = 0; i < n; i++)
		take_byte(t, state, out, in + i);
}

size_t text_keep(text_state &t, converter_state &state, unsigned char *in, size_t n)
{
	t.keep = in;
	t.kept = 0;
	t.group_at = t.open_at = text_not_kept;
	t.pending_in_block = 0;
	for (size_t i = 0; i < n; i++)
		take_byte(t, state, nullptr, in + i);
	if (t.separate)
		separate(t); // in this block, where there is room for it
	if (t.need > 0 && n > 0) {
		// A character cut by the block's end: what of it is here stays.
		keep_pending(t, in + n - 1);
		t.straddles = true;
	}
	t.keep = nullptr;
	return t.kept;
}

// What a character or prosign still waiting for its end leaves.
static void drop_unfinished(text_state &t, converter_state &state, byte_sink *out)
{
	drop_pending(t, state, out);
	flush_group(t, state, out);
	if (command_next(t.scan, 0) == command_complete)
		finish_command(t, state, out);
	if (t.in_prosign)
		drop_prosign(t, state, out);
	if (!t.blank)
		sound_word_again(t, state, out);
	close_wabun(t, state, out);
}

void text_next_round(text_state &t, converter_state &state, byte_sink *out)
{
	drop_unfinished(t, state, out);
	t.blank = t.sounded;
	t.keep_problems = false;
}

void text_end(text_state &t, converter_state &state, byte_sink *out)
{
	drop_unfinished(t, state, out);
	if (t.sounded && t.blank)
		add_word_space(state, gap_before(state, true));
}

} // namespace dahtone
