// decode: marks and silences classed by clusters of their log lengths.
//
// Morse is timed in units: a dot 1, a dash 3; within a letter 1, between
// letters 3, between words 7. Senders stretch the last two (Farnsworth,
// other gaps, words aligned to a beat), weight the dot against its space (a
// mark w longer, its silence w shorter), cut marks short by a gate (a part g
// of each sounds, the silence after it the longer) and drift, so nothing
// here is fixed but those ratios. The marks in the window around an element
// are split in two by Otsu's method on their log lengths (two-cluster
// k-means) into dots and dashes. A mark and the silence after it last the
// same under any weight or gate, so each silence is read with what its
// mark's class lacks of its nominal length given back; the unit comes from
// the element gaps so read, and the longer silences split the same way into
// letter and word gaps. Each element is classed by the nearest centre, in
// log length.
#include "decode/decode.h"

#include <cmath>

namespace dahtone
{

// Two halves of the marks this far apart (in octaves) are dots and dashes;
// a dash of 3 + w over a dot of 1 + w is 2.4 at a weight of 70%.
static const double mark_split = std::log2(1.8);
// Spaced silences this far above the unit (in octaves) are letter or word
// gaps: halfway between an element gap of 1 and a letter gap of 3, so that
// an element gap sent long by hand (1.6 units) stays one; a letter gap of 2
// (--letter-gap 2) is above it.
static const double gap_cut = std::log2(3.0) / 2;
// And two halves of those are letter and word gaps if this far apart (a
// word gap of 5 units after letter gaps of 4 is 1.25) and each half this
// many times tighter than the distance between them: one length sent by
// hand splits into halves about 1.7 times their spreads apart.
static const double gap_split = std::log2(1.2);
static const double gap_spread = 2.5;
// One length of longer silence, with no word gap seen yet, is word gaps
// between these (units, in octaves): 7 and what rounding and a hand take or
// give; a standard letter gap of 3 is below, Farnsworth's on either side.
static const double word_alone_low = std::log2(6.0), word_alone_high = std::log2(8.5);
// Marks of one length: a unit from the gaps further than this from the
// dot's length is not taken.
static const double one_class_unit = 1.5;
// The shortest silences: all those within this factor of the shortest.
static const double shortest_span = std::log2(1.7);
static const double three = std::log2(3.0), word_over_letter = std::log2(7.0 / 3.0);

// The bin of a log length, in octaves.
static unsigned bin_at(double octaves)
{
	double b = octaves * decode_bins_per_octave;
	return b <= 0 ? 0 : b >= decode_bins ? decode_bins - 1 : static_cast<unsigned>(b);
}

static double centre_of(unsigned bin) { return (bin + 0.5) / decode_bins_per_octave; }

static decode_element &at(decode_state &d, uint64_t index)
{
	return d.kept[index & (decode_kept - 1)];
}

static void count(decode_state &d, const decode_element &e, int by)
{
	uint16_t &n = (e.mark ? d.marks : d.silences)[e.bin];
	n = static_cast<uint16_t>(n + by);
}

static void measure(decode_element &e)
{
	e.octaves = std::log2(static_cast<double>(e.length));
	e.bin = bin_at(e.octaves);
}

void decode_begin(decode_state &d) { d = decode_state{}; }

static bool feed(decode_state &d, uint64_t length, bool mark)
{
	if (d.ended)
		return false;
	if (length == 0 || (d.fed == 0 && !mark)) {
		d.time += length;
		return true;
	}
	if (d.fed > d.taken && at(d, d.fed - 1).mark == mark) {
		decode_element &last = at(d, d.fed - 1);
		count(d, last, -1);
		last.length += length;
		measure(last);
		count(d, last, 1);
		d.time += length;
		return true;
	}
	if (d.fed - d.taken > decode_lookahead)
		return false;
	decode_element &e = at(d, d.fed++);
	e = decode_element{d.time, length, mark, 0, 0};
	measure(e);
	count(d, e, 1);
	d.time += length;
	return true;
}

bool decode_mark(decode_state &d, uint64_t length) { return feed(d, length, true); }

bool decode_silence(decode_state &d, uint64_t length) { return feed(d, length, false); }

void decode_end(decode_state &d)
{
	if (d.ended)
		return;
	d.ended = true;
	if (d.fed > d.taken && !at(d, d.fed - 1).mark)
		count(d, at(d, --d.fed), -1);
}

// Two clusters of the counts in bins [lo, hi): the means of each side of the
// split that keeps them most apart (Otsu), in octaves, and their spreads
// (standard deviations); n0 = 0 or n1 = 0 when there are not two. mean is
// the mean of all.
struct split {
	unsigned n0, n1;
	double m0, m1, mean, sd0, sd1;
};

// Bins outside the range the histogram uses add nothing: they are skipped.
static split two_clusters(const uint16_t *h, unsigned lo, unsigned hi, decode_bin_range used)
{
	lo = lo > used.lo ? lo : used.lo;
	hi = hi < used.hi ? hi : used.hi;
	split s{0, 0, 0, 0, 0, 0, 0};
	unsigned n = 0;
	double sum = 0, squares = 0;
	for (unsigned b = lo; b < hi; b++) {
		n += h[b];
		sum += h[b] * centre_of(b);
		squares += h[b] * centre_of(b) * centre_of(b);
	}
	if (n == 0)
		return s;
	s.mean = sum / n;
	unsigned n0 = 0;
	double sum0 = 0, squares0 = 0, best = -1;
	for (unsigned b = lo; b + 1 < hi; b++) {
		n0 += h[b];
		sum0 += h[b] * centre_of(b);
		squares0 += h[b] * centre_of(b) * centre_of(b);
		if (n0 == 0 || n0 == n || h[b + 1] == 0)
			continue;
		unsigned n1 = n - n0;
		double m0 = sum0 / n0, m1 = (sum - sum0) / n1;
		double between = double(n0) * n1 * (m1 - m0) * (m1 - m0);
		if (between > best) {
			best = between;
			double v0 = squares0 / n0 - m0 * m0,
			       v1 = (squares - squares0) / n1 - m1 * m1;
			s = split{n0,
			          n1,
			          m0,
			          m1,
			          s.mean,
			          std::sqrt(v0 > 0 ? v0 : 0),
			          std::sqrt(v1 > 0 ? v1 : 0)};
		}
	}
	return s;
}

// The classes around the element being decided. Marks are classed by their
// own log lengths; a silence by its length with what the mark before it
// lacks of that mark's nominal length given back (spaced_of).
struct classes {
	double dot, dash;         // octaves
	double length[2];         // a dot's and a dash's length
	double unit;              // in the caller's unit
	double gap, letter, word; // spaced silences, octaves
	bool one_class;
};

static const double nominal[2] = {1, 3}; // a dot's and a dash's units

static unsigned class_of(const classes &c, const decode_element &mark)
{
	return std::fabs(mark.octaves - c.dash) < std::fabs(mark.octaves - c.dot) ? 1 : 0;
}

// A silence after a mark, as if the mark had sounded its class's full
// length: a gate or a weighting takes from the mark what it gives the
// silence, so this is 1, 3 or 7 units (or the stretched gaps) either way.
static double spaced_of(const classes &c, const decode_element &mark, uint64_t silence)
{
	unsigned k = class_of(c, mark);
	double x = double(silence) + c.length[k] - nominal[k] * c.unit;
	return x < c.unit / 8 ? c.unit / 8 : x;
}

// The window: the elements counted in the histograms.
static uint64_t window_start(const decode_state &d)
{
	return d.taken > decode_lookahead ? d.taken - decode_lookahead : 0;
}

// The bins the window's marks (or silences) fill.
static decode_bin_range window_bins(decode_state &d, bool marks)
{
	decode_bin_range r{decode_bins, 0};
	for (uint64_t i = window_start(d); i < d.fed; i++) {
		const decode_element &e = at(d, i);
		if (e.mark != marks)
			continue;
		r.lo = e.bin < r.lo ? e.bin : r.lo;
		r.hi = e.bin + 1 > r.hi ? e.bin + 1 : r.hi;
	}
	return r;
}

// The spaced histogram emptied, then counted into, bin by bin.
static void clear_spaced(decode_state &d)
{
	for (unsigned b = d.spaced_used.lo; b < d.spaced_used.hi; b++)
		d.spaced[b] = 0;
	d.spaced_used = decode_bin_range{decode_bins, 0};
}

static void count_spaced(decode_state &d, double octaves)
{
	unsigned b = bin_at(octaves);
	d.spaced[b]++;
	d.spaced_used.lo = b < d.spaced_used.lo ? b : d.spaced_used.lo;
	d.spaced_used.hi = b + 1 > d.spaced_used.hi ? b + 1 : d.spaced_used.hi;
}

// The first silence of the window whose mark is in it too: marks are even
// elements, silences odd.
static uint64_t first_silence(const decode_state &d)
{
	uint64_t from = window_start(d);
	return from + ((from & 1) == 0 ? 1 : 2);
}

// The unit, from the element gaps: a mark and the gap after it last its
// class's units and one more (a dot and its gap 2, a dash and its gap 4),
// whatever the gate or the weighting, where every other silence makes it 1.5
// units more at least. Starting from a low eighth of the window's (silence
// + class length) / (class units + 1), it is the mean of those within half a
// unit of a gap, found again with each new unit. False when the gaps so
// found all follow one class of mark while there are two: a line with no
// element gap (only E and T), where this would read letter gaps as gaps.
static bool unit_from_gaps(decode_state &d, classes &c)
{
	uint64_t from = first_silence(d);
	unsigned n = 0;
	clear_spaced(d);
	for (uint64_t i = from; i < d.fed; i += 2) {
		const decode_element &m = at(d, i - 1), &s = at(d, i);
		unsigned k = class_of(c, m);
		count_spaced(d, std::log2((s.length + c.length[k]) / (nominal[k] + 1)));
		n++;
	}
	if (n == 0)
		return false;
	unsigned b = d.spaced_used.lo;
	for (unsigned seen = 0; b < decode_bins && (seen += d.spaced[b]) <= n / 8;)
		b++;
	double unit = std::exp2(centre_of(b));
	unsigned after[2] = {0, 0};
	for (int round = 0; round < 4; round++) {
		double sum = 0;
		unsigned found = 0;
		after[0] = after[1] = 0;
		for (uint64_t i = from; i < d.fed; i += 2) {
			const decode_element &m = at(d, i - 1), &s = at(d, i);
			unsigned k = class_of(c, m);
			double period = s.length + c.length[k];
			if (period < (nominal[k] + 1.5) * unit) {
				sum += period / (nominal[k] + 1);
				found++;
				after[k]++;
			}
		}
		if (found == 0)
			break;
		unit = sum / found;
	}
	if (!c.one_class && (after[0] == 0 || after[1] == 0))
		return false;
	c.unit = unit;
	return true;
}

static classes estimate(decode_state &d)
{
	classes c{};
	split m = two_clusters(d.marks, 0, decode_bins, window_bins(d, true));
	if (m.n0 > 0 && m.n1 > 0 && m.m1 - m.m0 >= mark_split) {
		c.dot = m.m0;
		c.dash = m.m1;
	} else {
		// One length of mark: dots if it is about the shortest silence
		// (an element gap, or a letter gap where no letter has two
		// elements), dashes if three times it.
		c.one_class = true;
		unsigned first = window_bins(d, false).lo;
		while (first < decode_bins && d.silences[first] == 0)
			first++;
		unsigned n = 0;
		double sum = 0;
		for (unsigned b = first;
		     b < decode_bins && centre_of(b) - centre_of(first) <= shortest_span; b++) {
			n += d.silences[b];
			sum += d.silences[b] * centre_of(b);
		}
		bool dashes = n > 0 && m.mean - sum / n >= 1;
		c.dot = dashes ? m.mean - three : m.mean;
		c.dash = c.dot + three;
	}
	c.length[0] = std::exp2(c.dot);
	c.length[1] = std::exp2(c.dash);
	// Marks of one length say nothing of a gate: a dot gated to half
	// with its element gaps is timed as an E with its letter gaps. Such a
	// line is read ungated, its dots a unit long, unless its gaps make the
	// unit near that anyway.
	bool timed =
	        unit_from_gaps(d, c) && !(c.one_class && c.unit > one_class_unit * c.length[0]);
	if (!timed) {
		// No element gap to time: the marks alone, a dash 2 units
		// longer than a dot (and a lone mark a unit).
		c.unit = c.one_class ? c.length[0] : (c.length[1] - c.length[0]) / 2;
	}
	// The spaced silences of the window: element gaps below 1.73 units,
	// the rest in two.
	uint64_t from = first_silence(d);
	clear_spaced(d);
	for (uint64_t i = from; i < d.fed; i += 2)
		count_spaced(d, std::log2(spaced_of(c, at(d, i - 1), at(d, i).length)));
	double unit = std::log2(c.unit);
	unsigned cut = bin_at(unit + gap_cut);
	split g = two_clusters(d.spaced, 0, cut, d.spaced_used);
	c.gap = g.mean > 0 ? g.mean : unit;
	split s = two_clusters(d.spaced, cut, decode_bins, d.spaced_used);
	if (s.n0 > 0 && s.n1 > 0 && s.m1 - s.m0 >= gap_split &&
	    s.m1 - s.m0 >= gap_spread * (s.sd0 + s.sd1)) {
		// Word gaps padded to a beat or a bar spread far above the
		// letter gaps: past 7/3 of a letter gap a silence is a word
		// gap, however long the others are.
		c.letter = s.m0;
		c.word = s.m1 < s.m0 + word_over_letter ? s.m1 : s.m0 + word_over_letter;
		d.spacing_known = true;
		d.letter_units = c.letter - unit;
		d.word_units = c.word - unit;
	} else if (s.mean > 0) {
		// One length of longer silence: letter gaps if nearer the
		// letter gaps last seen than the word gaps. With none seen, word
		// gaps only if about 7 units: the ordinary word gap, so a line
		// of one-letter words; anything else is letter gaps, stretched
		// (Farnsworth) in a word longer than the window, which is far
		// likelier than a run of one-letter words with long gaps.
		double x = s.mean - unit;
		double letter = d.spacing_known ? d.letter_units : three;
		double word = d.spacing_known ? d.word_units : three + word_over_letter;
		bool words = d.spacing_known ? x >= (letter + word) / 2
		                             : x >= word_alone_low && x <= word_alone_high;
		c.letter = words ? s.mean - (word - letter) : s.mean;
		c.word = words ? s.mean : s.mean + (word - letter);
	} else {
		c.letter = unit + (d.spacing_known ? d.letter_units : three);
		c.word = unit + (d.spacing_known ? d.word_units : three + word_over_letter);
	}
	return c;
}

// The nearest of n centres (in order) to x, and how sure: 1 on it, 0.5
// halfway to the next, less beyond. A silence past the last is sure.
static size_t nearest(const double *centre, size_t n, double x, float &confidence,
                      bool sure_past_last)
{
	size_t j = 0;
	for (size_t i = 1; i < n; i++)
		if (std::fabs(x - centre[i]) < std::fabs(x - centre[j]))
			j = i;
	size_t other = x >= centre[j] ? (j + 1 < n ? j + 1 : j - 1) : (j > 0 ? j - 1 : j + 1);
	double half = std::fabs(centre[other] - centre[j]) / 2;
	double off = std::fabs(x - centre[j]);
	double c = half > 0 ? 1 - 0.5 * off / half : 1;
	if (sure_past_last && j + 1 == n && x >= centre[j])
		c = 1;
	confidence = static_cast<float>(c < 0 ? 0 : c);
	return j;
}

bool decode_take(decode_state &d, decode_symbol &s)
{
	if (d.taken == d.fed || (!d.ended && d.fed - d.taken <= decode_lookahead))
		return false;
	const decode_element &e = at(d, d.taken);
	classes c = estimate(d);
	double x = e.mark ? e.octaves : std::log2(spaced_of(c, at(d, d.taken - 1), e.length));
	float confidence;
	if (e.mark) {
		const double centre[] = {c.dot, c.dash};
		s.kind = nearest(centre, 2, x, confidence, false) == 0 ? decode_dot : decode_dash;
		d.one_class = c.one_class;
		if (c.one_class && confidence > decode_one_class_confidence)
			confidence = decode_one_class_confidence;
	} else {
		const double centre[] = {c.gap, c.letter, c.word};
		static const decode_kind kinds[] = {decode_gap, decode_letter, decode_word};
		s.kind = kinds[nearest(centre, 3, x, confidence, true)];
	}
	s.confidence = confidence;
	s.doubtful = confidence < decode_doubt_confidence;
	s.index = d.taken;
	s.start = e.start;
	s.length = e.length;
	d.taken++;
	if (d.taken > decode_lookahead)
		count(d, at(d, d.taken - decode_lookahead - 1), -1);
	return true;
}

} // namespace dahtone
