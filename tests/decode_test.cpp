// The decoder: text timed here from a code table typed from ITU-R M.1677-1,
// sent as people and programs send it, and the files dahtone writes, read back.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "convert/dahtone.h"
#include "decode/decode.h"
#include "decode/morse_text.h"
#include "memory_run.h"

namespace
{

// ITU-R M.1677-1, part 1, section 1.1: letters (with é), figures and
// punctuation, typed from the recommendation.
const struct {
	const char *text;
	const char *code;
} itu[] = {
        {"A", ".-"},     {"B", "-..."},         {"C", "-.-."},   {"D", "-.."},    {"E", "."},
        {"F", "..-."},   {"G", "--."},          {"H", "...."},   {"I", ".."},     {"J", ".---"},
        {"K", "-.-"},    {"L", ".-.."},         {"M", "--"},     {"N", "-."},     {"O", "---"},
        {"P", ".--."},   {"Q", "--.-"},         {"R", ".-."},    {"S", "..."},    {"T", "-"},
        {"U", "..-"},    {"V", "...-"},         {"W", ".--"},    {"X", "-..-"},   {"Y", "-.--"},
        {"Z", "--.."},   {"\xC3\x89", "..-.."}, {"1", ".----"},  {"2", "..---"},  {"3", "...--"},
        {"4", "....-"},  {"5", "....."},        {"6", "-...."},  {"7", "--..."},  {"8", "---.."},
        {"9", "----."},  {"0", "-----"},        {".", ".-.-.-"}, {",", "--..--"}, {":", "---..."},
        {"?", "..--.."}, {"'", ".----."},       {"-", "-....-"}, {"/", "-..-."},  {"(", "-.--."},
        {")", "-.--.-"}, {"\"", ".-..-."},      {"=", "-...-"},  {"+", ".-.-."},  {"@", ".--.-."},
};

std::string code_of(const std::string &c)
{
	for (const auto &e : itu)
		if (c == e.text)
			return e.code;
	ADD_FAILURE() << "no code typed for " << c;
	return "";
}

// A text of the table's characters as a list of characters (é is two bytes).
std::vector<std::string> chars_of(const std::string &text)
{
	std::vector<std::string> out;
	for (size_t i = 0; i < text.size();) {
		size_t n = (static_cast<unsigned char>(text[i]) & 0xE0) == 0xC0 ? 2 : 1;
		out.push_back(text.substr(i, n));
		i += n;
	}
	return out;
}

struct element {
	bool mark;
	uint64_t length;
};

// How a sender times its elements, in units of a dot at the character speed.
struct sending {
	double unit = 50000; // microseconds: 24 WPM
	double weight = 0.5; // of a dot and its space, the dot's part
	double stretch = 1;  // Farnsworth: letter and word gaps this many times longer
	double jitter = 0;   // each length off by up to this many units, either way
	double drift = 0;    // the unit grows by this part of itself over the line
	double gate = 1;     // of each mark, the part that sounds; the rest joins the silence
	unsigned seed = 1;
};

std::vector<element> send(const std::string &text, const sending &s)
{
	std::mt19937 rng(s.seed);
	std::uniform_real_distribution<double> off(-s.jitter, s.jitter);
	std::vector<std::string> chars = chars_of(text);
	std::vector<element> out;
	double extra = 2 * s.weight - 1; // what a mark gains and a gap loses
	size_t done = 0;
	double cut = 0; // what the gate took from the last mark
	auto put = [&](bool mark, double units) {
		double unit = s.unit * (1 + s.drift * double(done) / double(chars.size()));
		double len = (units + off(rng)) * unit;
		if (mark) {
			cut = len * (1 - s.gate);
			len -= cut;
		} else {
			len += cut;
		}
		out.push_back({mark, static_cast<uint64_t>(std::llround(len < 1 ? 1 : len))});
	};
	bool space = false;
	for (const std::string &c : chars) {
		if (c == " ") {
			space = true;
			done++;
			continue;
		}
		if (!out.empty())
			put(false, (space ? 7 : 3) * s.stretch - extra);
		space = false;
		std::string code = code_of(c);
		for (size_t i = 0; i < code.size(); i++) {
			if (i > 0)
				put(false, 1 - extra);
			put(true, (code[i] == '.' ? 1 : 3) + extra);
		}
		done++;
	}
	return out;
}

struct decoded {
	std::string text;
	std::vector<dahtone::decode_symbol> symbols;
	bool one_class = false;
};

// Decodes a line, taking after each element as a caller must, and reads its
// letters back through morse_to_text.
decoded decode(const std::vector<element> &line)
{
	static dahtone::decode_state d;
	decoded r;
	std::string code;
	auto take = [&] {
		dahtone::decode_symbol s;
		while (dahtone::decode_take(d, s)) {
			r.symbols.push_back(s);
			if (s.kind == dahtone::decode_dot || s.kind == dahtone::decode_dash) {
				code += s.kind == dahtone::decode_dot ? '.' : '-';
				r.one_class = d.one_class;
				continue;
			}
			if (s.kind == dahtone::decode_gap)
				continue;
			r.text += dahtone::morse_to_text(code.c_str()).bytes;
			code.clear();
			if (s.kind == dahtone::decode_word)
				r.text += ' ';
		}
	};
	dahtone::decode_begin(d);
	for (const element &e : line) {
		EXPECT_TRUE(e.mark ? dahtone::decode_mark(d, e.length)
		                   : dahtone::decode_silence(d, e.length));
		take();
	}
	dahtone::decode_end(d);
	take();
	r.text += dahtone::morse_to_text(code.c_str()).bytes;
	return r;
}

size_t far_count(const decoded &r)
{
	size_t n = 0;
	for (const auto &s : r.symbols)
		n += s.doubtful;
	return n;
}

const std::string pangram =
        "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 "
        "HE SAID: \"WHY (NOT) ASK?\" A/B = C+D, E-F. MAIL@EXAMPLE.ORG \xC3\x89T\xC3\x89'S";

// Every way of sending in the table reads back as the text, each element sure
// of its class. Sorted by what the sender does.
TEST(Decode, SendersOfEveryKind)
{
	sending base;
	struct row {
		const char *what;
		sending s;
	};
	std::vector<row> rows;
	for (double wpm : {5.0, 13.0, 25.0, 60.0}) {
		sending s = base;
		s.unit = 1.2e6 / wpm;
		rows.push_back({"speed", s});
	}
	for (double stretch : {1.5, 2.5, 4.0}) {
		sending s = base;
		s.stretch = stretch;
		rows.push_back({"farnsworth", s});
	}
	for (double weight : {0.3, 0.4, 0.6, 0.7}) {
		sending s = base;
		s.weight = weight;
		rows.push_back({"weighting", s});
	}
	for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
		sending s = base;
		s.jitter = 0.2;
		s.seed = seed;
		rows.push_back({"jitter", s});
	}
	// Marks cut short, as a gate does (each to a part of its length, the
	// silence after it the longer): the marks alone give no unit.
	for (double gate : {0.1, 0.25, 0.5, 0.8}) {
		sending s = base;
		s.gate = gate;
		s.weight = 0.5;
		rows.push_back({"gate", s});
		s.jitter = 0.2;
		s.seed = static_cast<unsigned>(gate * 100);
		s.stretch = 3;
		rows.push_back({"gate, jitter and farnsworth", s});
	}
	for (double drift : {-0.4, 0.6}) {
		sending s = base;
		s.drift = drift;
		rows.push_back({"drift", s});
	}
	{
		sending s = base; // a clock of 6 ticks a unit: quantised and humanised
		s.unit = 6;
		s.jitter = 0.2;
		rows.push_back({"coarse clock", s});
		s = base; // all at once
		s.weight = 0.35;
		s.stretch = 2;
		s.jitter = 0.2;
		s.drift = 0.3;
		rows.push_back({"everything", s});
	}
	for (const row &r : rows) {
		decoded d = decode(send(pangram, r.s));
		EXPECT_EQ(d.text, pangram)
		        << r.what << " unit " << r.s.unit << " weight " << r.s.weight << " stretch "
		        << r.s.stretch << " seed " << r.s.seed << " drift " << r.s.drift << " gate "
		        << r.s.gate;
		EXPECT_EQ(far_count(d), 0u) << r.what;
		EXPECT_FALSE(d.one_class) << r.what;
	}
}

// The first letters come before any estimate could settle on its own: short
// lines, single letters and one-letter words, at speeds far apart.
TEST(Decode, ShortLinesAndSingleLetters)
{
	for (const char *text : {"A", "Q", "5", "0", "?", "K9", "SOS", "CQ DX", "A B C D"})
		for (double unit : {2.0, 1000.0, 4.0e6}) {
			sending s;
			s.unit = unit;
			EXPECT_EQ(decode(send(text, s)).text, text) << unit;
		}
	// One element gap sent long, 1.6 units, in a line too short to learn
	// much from, stays within its letter.
	for (const char *text : {"SOS", "PARIS", "CQ DX"}) {
		sending s;
		s.unit = 1000;
		std::vector<element> line = send(text, s);
		ASSERT_FALSE(line[1].mark);
		ASSERT_EQ(line[1].length, 1000u);
		line[1].length = 1600;
		EXPECT_EQ(decode(line).text, text);
	}
}

// Wide Farnsworth spacing in words longer than the window: its letter gaps,
// far past 7 units, are letter gaps, whether the window has seen a word gap
// before (the long word last), after (first) or none (one word); and a
// line of only E and T, with no element gap, is timed by its marks.
TEST(Decode, LongWordsAndFewGaps)
{
	const struct {
		const char *text;
		double stretch; // letter gaps of 3 stretch units
	} rows[] = {
	        {"CQ DE ANTIDISESTABLISHMENTARIANISM 0123456789", 2.4},
	        {"CQ DE ANTIDISESTABLISHMENTARIANISM 0123456789", 10},
	        {"ANTIDISESTABLISHMENTARIANISM CONSTANTINOPLE", 4},
	        {"ANTIDISESTABLISHMENTARIANISM CONSTANTINOPLE", 10},
	        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 4},
	        {"PARIS", 10},
	};
	for (const auto &r : rows) {
		sending s;
		s.stretch = r.stretch;
		s.jitter = 0.2;
		s.gate = r.stretch == 4 ? 0.5 : 1;
		std::vector<element> line = send(r.text, s);
		EXPECT_EQ(decode(line).text, r.text) << r.stretch;
		// Stretched gaps kept by hand, each off by up to a fifth of
		// itself: one length still, not two, given enough of them (the
		// four of PARIS could be two lengths).
		if (std::string(r.text).size() < 10)
			continue;
		std::mt19937 rng(7);
		std::uniform_real_distribution<double> off(0.8, 1.2);
		for (element &e : line)
			if (!e.mark && e.length > 5 * s.unit)
				e.length = static_cast<uint64_t>(double(e.length) * off(rng));
		EXPECT_EQ(decode(line).text, r.text) << r.stretch << " by hand";
	}
	for (double weight : {0.35, 0.5, 0.65}) {
		sending s;
		s.weight = weight;
		const char *text = "TEE TE ET TTT EEE TET E T ETE";
		EXPECT_EQ(decode(send(text, s)).text, text) << weight;
	}
}

// With no dash to learn from (or no dot), the silences say which: the text
// comes right, no mark surer than decode_one_class_confidence, and a lone
// mark is a dot at that confidence.
TEST(Decode, OneLengthOfMark)
{
	// Dots with no element gap between them are E's, not one long letter
	// timed as if gated.
	for (const char *text :
	     {"EISH 5 HI SIS", "TOM MO 0 OM", "EEEEEEEE", "EEEE EEEE", "E E E E"}) {
		for (unsigned seed : {1u, 2u}) {
			sending s;
			s.jitter = 0.15;
			s.seed = seed;
			decoded d = decode(send(text, s));
			EXPECT_EQ(d.text, text);
			EXPECT_TRUE(d.one_class) << text;
			for (const auto &sym : d.symbols)
				if (sym.kind == dahtone::decode_dot ||
				    sym.kind == dahtone::decode_dash) {
					EXPECT_LE(sym.confidence,
					          dahtone::decode_one_class_confidence);
					EXPECT_GE(sym.confidence, 0.5f);
				}
		}
	}
	decoded e = decode(send("E", sending{}));
	EXPECT_EQ(e.text, "E");
	ASSERT_EQ(e.symbols.size(), 1u);
	EXPECT_TRUE(e.one_class);
	EXPECT_FLOAT_EQ(e.symbols[0].confidence, dahtone::decode_one_class_confidence);
}

// A mark between a dot and a dash, and a silence between a letter and a word
// gap, are warned of, as their nearest class, at their place and time; the
// rest of the line is not.
TEST(Decode, WarnsOfWhatFitsNoClass)
{
	sending s;
	s.unit = 1000;
	std::vector<element> line = send("PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS", s);
	size_t mark = 10, silence = 0;
	ASSERT_TRUE(line[mark].mark);
	line[mark].length = 1900; // a dot of 1 or a dash of 3 units: nearer 1.73
	for (size_t i = 0; i < line.size(); i++)
		if (!line[i].mark && line[i].length > 6000)
			silence = i;
	line[silence].length = 4700; // letter gap of 3, word gap of 7: nearer 4.58
	uint64_t mark_start = 0, silence_start = 0;
	for (size_t i = 0; i < silence; i++)
		(i < mark ? mark_start : silence_start) += line[i].length;
	silence_start += mark_start;
	decoded d = decode(line);
	std::vector<uint64_t> far;
	for (const auto &sym : d.symbols)
		if (sym.doubtful)
			far.push_back(sym.index);
	EXPECT_EQ(far, (std::vector<uint64_t>{mark, silence}));
	EXPECT_EQ(d.symbols[mark].start, mark_start);
	EXPECT_EQ(d.symbols[mark].length, 1900u);
	EXPECT_EQ(d.symbols[silence].start, silence_start);
	EXPECT_EQ(d.symbols[mark].kind, dahtone::decode_dash);
	EXPECT_EQ(d.symbols[silence].kind, dahtone::decode_word);
}

// Every character of the table reads back from its code; codes no character
// has read as the prosigns of ITU-R M.1677-1 (understood, error, end of
// work, starting signal) and of common use.
TEST(MorseToText, TableAndProsigns)
{
	for (const auto &e : itu) {
		dahtone::morse_text t = dahtone::morse_to_text(e.code);
		EXPECT_EQ(std::string(t.bytes, t.size), e.text) << e.code;
		EXPECT_FALSE(t.prosign);
	}
	const struct {
		const char *code, *text;
	} prosigns[] = {
	        {"...-.", "<SN>"},    {"........", "<HH>"},   {"...-.-", "<SK>"},
	        {"-.-.-", "<KA>"},    {"...---...", "<SOS>"}, {"-...-.-", "<BK>"},
	        {"-.-..-..", "<CL>"}, {"-..---", "<DO>"},
	};
	for (const auto &p : prosigns) {
		dahtone::morse_text t = dahtone::morse_to_text(p.code);
		EXPECT_EQ(std::string(t.bytes, t.size), p.text);
		EXPECT_TRUE(t.prosign);
	}
	const std::string too_long(33, '.');
	for (const char *none : {"", ".x", too_long.c_str()})
		EXPECT_EQ(dahtone::morse_to_text(none).size, 0u) << none;
}

// A file as dahtone writes it, walked byte by byte: each Note On to its Note
// Off a mark, the time between two notes a silence, in ticks.
std::vector<element> notes_of(const std::vector<unsigned char> &f)
{
	std::vector<element> out;
	size_t at = 14;
	uint64_t last_off = 0;
	bool sounding = false, any = false;
	uint64_t on_at = 0;
	while (at + 8 <= f.size()) {
		size_t len = size_t{f[at + 4]} << 24 | size_t{f[at + 5]} << 16 |
		             size_t{f[at + 6]} << 8 | f[at + 7];
		size_t p = at + 8, end = p + len;
		EXPECT_EQ(std::string(f.begin() + at, f.begin() + at + 4), "MTrk");
		uint64_t time = 0;
		unsigned status = 0;
		auto number = [&] {
			uint64_t v = 0;
			unsigned char b;
			do {
				b = f[p++];
				v = v << 7 | (b & 0x7F);
			} while (b & 0x80);
			return v;
		};
		while (p < end) {
			time += number();
			if (f[p] & 0x80)
				status = f[p++];
			if (status == 0xFF) {
				p++;
				p += number();
				status = 0; // a meta event ends running status
				continue;
			}
			unsigned kind = status & 0xF0;
			if (kind == 0xC0 || kind == 0xD0) {
				p++;
				continue;
			}
			unsigned velocity = f[p + 1];
			p += 2;
			if (kind == 0x90 && velocity > 0 && !sounding) {
				if (any)
					out.push_back({false, time - last_off});
				sounding = any = true;
				on_at = time;
			} else if ((kind == 0x80 || kind == 0x90) && sounding) {
				out.push_back({true, time - on_at});
				sounding = false;
				last_off = time;
			}
		}
		at = end;
	}
	return out;
}

std::vector<unsigned char> dahtone_file(const dahtone_settings &s, const std::string &text)
{
	std::vector<unsigned char> out = one_shot_file(s, text);
	EXPECT_FALSE(out.empty()) << "refused";
	return out;
}

// dahtone -x on every character of the table, at several speeds, with
// Farnsworth spacing, gates, gaps of other lengths, words aligned to beats
// and bars, and in format 1, reads back as the text.
TEST(Decode, FilesDahtoneWrites)
{
	std::string all; // the table in words of three characters, then the pangram
	for (size_t i = 0; i < sizeof itu / sizeof itu[0]; i++)
		all += itu[i].text + std::string(i % 3 == 2 ? " " : "");
	all += (all.back() == ' ' ? "" : " ") + pangram;
	struct {
		double wpm, farnsworth;
		unsigned format, unit_ticks;
		unsigned gate = 100, letter_gap = 0, word_gap = 0, align = DAHTONE_ALIGN_NONE;
	} rows[] = {
	        {5, 0, 0, 0},
	        {20, 0, 0, 0},
	        {40, 0, 1, 0},
	        {18, 5, 0, 0},
	        {25, 12, 1, 0},
	        {20, 0, 0, 15},
	        {15, 0, 1, 240},
	        {20, 0, 0, 0, 50},
	        {5, 0, 0, 0, 10},
	        {60, 0, 1, 0, 80},
	        {25, 5, 0, 0, 25},
	        {20, 0, 0, 60, 50, 2, 5},
	        {20, 0, 0, 60, 100, 4, 5},
	        {20, 0, 0, 60, 25, 5, 15},
	        {20, 0, 0, 30, 50, 0, 0, DAHTONE_ALIGN_BEAT},
	        {20, 0, 0, 15, 100, 0, 0, DAHTONE_ALIGN_BAR},
	        {20, 0, 1, 60, 10, 3, 8, DAHTONE_ALIGN_BAR},
	};
	for (const auto &r : rows) {
		dahtone_settings s;
		dahtone_default_settings(&s);
		s.text = 1;
		s.format = static_cast<unsigned char>(r.format);
		if (r.unit_ticks != 0) // a unit of a 64th note, of a quarter
			s.unit_ticks = static_cast<uint16_t>(r.unit_ticks);
		s.tempo = dahtone_tempo_for_wpm(static_cast<uint64_t>(r.wpm * 1e9));
		s.farnsworth = static_cast<uint32_t>(r.farnsworth * 1000);
		s.gate = static_cast<unsigned char>(r.gate);
		s.letter_gap = static_cast<unsigned char>(r.letter_gap);
		s.word_gap = static_cast<unsigned char>(r.word_gap);
		s.align = static_cast<unsigned char>(r.align);
		decoded d = decode(notes_of(dahtone_file(s, all)));
		EXPECT_EQ(d.text, all)
		        << r.wpm << " farnsworth " << r.farnsworth << " gate " << r.gate << " gaps "
		        << r.letter_gap << " " << r.word_gap << " align " << r.align;
		EXPECT_EQ(far_count(d), 0u);
	}
}

// Codes in the other alphabets, each row typed from the table its alphabet's
// letters were checked against (Wikipedia's "Russian Morse code" and "Wabun
// code", servika.wordpress.com for Ukrainian, convertmorse.com for Greek,
// Hebrew and Arabic, fa.wikipedia.org for Persian): a letter a table keys
// with another's sign reads as that other (Е, not Ё; כ, not its final form),
// and what the alphabet lacks reads through the ITU table. Wabun's DO and SN
// switch to kana and back, and are no text.
TEST(MorseToText, Alphabets)
{
	const struct {
		unsigned char alphabet;
		const char *code, *text;
	} rows[] = {
	        {DAHTONE_ALPHABET_GREEK, "----", "\u03A7"},
	        {DAHTONE_ALPHABET_GREEK, "...-", "V"},
	        {DAHTONE_ALPHABET_GREEK, ".....", "5"},
	        {DAHTONE_ALPHABET_CYRILLIC, ".-.-", "\u042F"},
	        {DAHTONE_ALPHABET_CYRILLIC, ".", "\u0415"},
	        {DAHTONE_ALPHABET_CYRILLIC, "..", "\u0418"},
	        {DAHTONE_ALPHABET_CYRILLIC, "..-..", "\u042D"},
	        {DAHTONE_ALPHABET_CYRILLIC, "-..-", "\u042C"},
	        {DAHTONE_ALPHABET_CYRILLIC, ".-.-.-", "."},
	        {DAHTONE_ALPHABET_UKRAINIAN, "....", "\u0413"},
	        {DAHTONE_ALPHABET_UKRAINIAN, "--.", "\u0490"},
	        {DAHTONE_ALPHABET_UKRAINIAN, "..", "\u0406"},
	        {DAHTONE_ALPHABET_UKRAINIAN, "..-..", "\u0404"},
	        {DAHTONE_ALPHABET_HEBREW, "-.-", "\u05DB"},
	        {DAHTONE_ALPHABET_HEBREW, ".--", "\u05E6"},
	        {DAHTONE_ALPHABET_ARABIC, "..", "\u064A"},
	        {DAHTONE_ALPHABET_PERSIAN, "..", "\u06CC"},
	        {DAHTONE_ALPHABET_PERSIAN, ".", "\u0647"},
	        {DAHTONE_ALPHABET_LATIN, ".-.-", "\u00C4"},
	        {DAHTONE_ALPHABET_WABUN, "--.--", "\u00D1"},
	};
	for (const auto &r : rows) {
		dahtone::text_reading reading{r.alphabet, false};
		dahtone::morse_text t{};
		EXPECT_TRUE(dahtone::read_character(reading, r.code, t));
		EXPECT_EQ(std::string(t.bytes, t.size), r.text) << int{r.alphabet} << " " << r.code;
	}
	// DO アイ SN A, then an SN outside kana.
	dahtone::text_reading w{DAHTONE_ALPHABET_WABUN, false};
	std::string text;
	for (const char *code : {"-..---", "--.--", ".-", "...-.", ".-", "...-."}) {
		dahtone::morse_text t{};
		if (dahtone::read_character(w, code, t))
			text += std::string(t.bytes, t.size) + "|";
	}
	EXPECT_EQ(text, "\u30A2|\u30A4|A|<SN>|");
	EXPECT_FALSE(w.kana);
}

} // namespace
