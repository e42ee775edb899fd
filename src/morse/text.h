// text: plain text in UTF-8, keyed by the ITU-R M.1677-1 table, with lyrics.
#ifndef DAHTONE_MORSE_TEXT_H
#define DAHTONE_MORSE_TEXT_H

#include <cstddef>
#include <cstdint>

#include "morse/morse.h"
#include "smf/byte_sink.h"

namespace dahtone
{

constexpr unsigned letter_gap_units = 3;
constexpr unsigned word_gap_units = 7;
// Prosigns are written in angle brackets, at most this many characters inside.
constexpr size_t prosign_max = 8;
// Problems kept with their place; the rest are only counted.
constexpr size_t text_problems_kept = 10;
static_assert(command_problems_kept == text_problems_kept, "one list of problems");

enum text_problem_kind {
	text_no_code,     // a character with no Morse code: `code` is its code point
	text_not_utf8,    // a byte that is not UTF-8: `code` is the byte
	text_bad_command, // a command not taken: `code` is its letter and, above, the fault
};

// A bad command's `code`: its letter, and its command_fault from bit 8.
constexpr uint32_t command_problem_code(unsigned char letter, command_fault fault)
{
	return letter | uint32_t{fault} << 8;
}

struct text_problem {
	text_problem_kind kind;
	uint32_t code;
	uint32_t line, column;
};

// A character as it was read: its code point, its bytes and where it stood.
struct text_char {
	uint32_t code;
	unsigned char bytes[4];
	unsigned char size;
	uint32_t line, column;
};

// Combining marks kept with a character; more are read with it and ignored.
constexpr size_t text_marks_max = 4;
constexpr size_t text_group_bytes_max = 4 * (1 + text_marks_max);

// A character with the combining marks after it: one character as typed.
struct text_group {
	uint32_t code; // its first code point, composed once the group is whole
	uint32_t line, column;
	uint32_t marks[text_marks_max];
	unsigned char mark_count;
	unsigned char size; // bytes, as typed, for its lyric
	unsigned char bytes[text_group_bytes_max];
};

// Where in the block being kept a byte went, or not in this block.
constexpr size_t text_not_kept = static_cast<size_t>(-1);

// --each: a word is kept to be sounded again if it is at most this many
// characters (a prosign's each counted); a longer one sounds once.
constexpr size_t each_characters_max = 64;

// A word as it was keyed, to be keyed again.
struct text_word {
	unsigned times; // it sounds this many times; 1: once, as written
	bool too_long;  // more than each_characters_max: once
	bool replaying;
	size_t groups, keys;
	text_group group[each_characters_max];
	unsigned char key_size[each_characters_max]; // groups each key took
	bool key_prosign[each_characters_max];
};

// The reader's state between blocks, for one pass.
struct text_state {
	text_char pending;     // a character whose bytes are still coming
	unsigned need;         // continuation bytes it still needs
	uint32_t line, column; // where the next byte stands
	bool after_cr;         // a CR ended the line: an LF now ends no other
	bool has_group;
	text_group group; // the last character, waiting for its marks
	bool sounded;     // a character has sounded
	bool blank;       // a blank or line end since then
	bool in_wabun;    // DO has sounded, SN is owed
	bool in_prosign;
	text_group prosign_open; // its '<', for a problem
	size_t prosign_len;
	text_group prosign[prosign_max];
	unsigned lyrics;    // 0: as written, 1: folded to ASCII, 2: none
	bool keep_problems; // the counting pass keeps them; the writing pass has them already
	uint64_t problem_count;
	text_problem problems[text_problems_kept];
	// Keeping, while text_keep() reads a block: where the kept bytes go,
	// how many, and where the last character and the open '<' start.
	unsigned char *keep;
	size_t kept, group_at, open_at;
	size_t pending_in_block; // bytes of `pending` in this block
	bool straddles;          // `pending` began in an earlier block
	bool must_keep;          // the next character breaks a prosign in the copy
	bool separate;           // something left out since the last byte kept
	unsigned alphabet;       // a text_alphabet: the tables that key its letters
	command_scan scan;       // a '|' command being read
	text_word word;          // the word so far, for --each
};

// Lyrics: each character as written, folded to ASCII, or none.
enum text_lyrics { lyrics_as_written, lyrics_ascii, lyrics_none };

// The alphabet the text is in, where scripts share their code points: Persian
// keys Arabic script by its own table, Ukrainian Cyrillic; every other keeps
// each script's one table (letters a table lacks fall back to it too).
enum text_alphabet {
	alphabet_latin,
	alphabet_greek,
	alphabet_cyrillic,
	alphabet_ukrainian,
	alphabet_hebrew,
	alphabet_arabic,
	alphabet_persian,
	alphabet_wabun,
};

// The start of a pass. Problems are kept only by a pass that asks. Each
// word sounds `each` times, a word gap between.
void text_begin(text_state &t, bool keep_problems, text_lyrics lyrics = lyrics_as_written,
                text_alphabet alphabet = alphabet_latin, unsigned each = 1);
// Reads n more bytes; with out, writes their events, else counts them.
void text_feed(text_state &t, converter_state &state, byte_sink *out, const unsigned char *in,
               size_t n);
// Counts n more bytes, as text_feed() does without out, and moves the bytes
// that the writing pass needs to the front of in; returns how many. They give
// the same events as all n: what has no code outside a prosign, blanks that
// change nothing, zero-width characters and bad bytes are left out.
size_t text_keep(text_state &t, converter_state &state, unsigned char *in, size_t n);
// Between two rounds of a repeated text: what is left of the round, and a
// word gap before the next; problems are kept from the first round only.
void text_next_round(text_state &t, converter_state &state, byte_sink *out);
// After the last byte: what is left, and the closing word gap if blanks end the text.
void text_end(text_state &t, converter_state &state, byte_sink *out);

// What a character sounds as: up to three Morse characters, each as dots
// and dashes, and whether they are Wabun's; and the alphabet (a
// text_alphabet) whose tables keyed it.
struct text_sound {
	const char *morse[3];
	unsigned n;
	bool kana;
	unsigned alphabet;
};
// The sound of a composed character in an alphabet; false when it has no Morse code.
bool text_sound_of(uint32_t code, text_sound &s, text_alphabet alphabet = alphabet_latin);

} // namespace dahtone

#endif
