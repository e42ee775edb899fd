// practice_test: the groups of dahtone_practice_text(), Koch's lessons in LCWO's order.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "convert/dahtone.h"

namespace
{

// LCWO's course as its lessons add characters, typed from its published list:
// lesson 1 brings K and M, each later one a character more.
const char *const lcwo_lessons[DAHTONE_KOCH_LESSONS] = {
        "KM", "U", "R", "E", "S", "N", "A", "P", "T", "L", "W", "I", ".", "J",
        "Z",  "=", "F", "O", "Y", ",", "V", "G", "5", "/", "Q", "9", "2", "H",
        "3",  "8", "B", "?", "4", "7", "C", "1", "D", "6", "0", "X",
};

std::string practice(dahtone_practice_kind kind, unsigned lesson, const char *set, uint32_t groups,
                     uint32_t size, uint32_t seed)
{
	std::vector<char> out(groups * 80u + 1);
	size_t len = 0;
	EXPECT_EQ(dahtone_practice_text(kind, lesson, set, groups, size, seed, out.data(),
	                                out.size(), &len),
	          DAHTONE_PRACTICE_MADE);
	return std::string(out.data(), len);
}

std::vector<std::string> split(const std::string &text)
{
	std::vector<std::string> groups(1);
	for (char c : text)
		if (c == ' ')
			groups.emplace_back();
		else
			groups.back() += c;
	return groups;
}

TEST(Practice, KochOrderIsLcwos)
{
	std::string order;
	for (unsigned lesson = 1; lesson <= DAHTONE_KOCH_LESSONS; lesson++) {
		order += lcwo_lessons[lesson - 1];
		size_t count = 0;
		const char *chars = dahtone_koch_characters(lesson, &count);
		ASSERT_NE(chars, nullptr) << lesson;
		EXPECT_EQ(std::string(chars, count), order) << "lesson " << lesson;
	}
	EXPECT_EQ(dahtone_koch_characters(0, nullptr), nullptr);
	EXPECT_EQ(dahtone_koch_characters(DAHTONE_KOCH_LESSONS + 1, nullptr), nullptr);
}

// Every lesson's groups: the size and count asked for, of its characters
// alone, each of them drawn (the newest too) in 200 groups of 5.
TEST(Practice, LessonsKeepToTheirCharacters)
{
	std::string order;
	for (unsigned lesson = 1; lesson <= DAHTONE_KOCH_LESSONS; lesson++) {
		order += lcwo_lessons[lesson - 1];
		for (uint32_t seed : {0u, 1u, 4294967295u}) {
			std::vector<std::string> groups = split(
			        practice(DAHTONE_PRACTICE_KOCH, lesson, nullptr, 200, 5, seed));
			ASSERT_EQ(groups.size(), 200u);
			std::set<char> seen;
			for (const std::string &g : groups) {
				ASSERT_EQ(g.size(), 5u) << g;
				for (char c : g) {
					ASSERT_NE(order.find(c), std::string::npos)
					        << c << " in lesson " << lesson;
					seen.insert(c);
				}
			}
			EXPECT_EQ(seen.size(), order.size())
			        << "lesson " << lesson << " seed " << seed;
		}
	}
}

TEST(Practice, OneSeedOneText)
{
	struct {
		dahtone_practice_kind kind;
		unsigned lesson;
		const char *set;
	} cases[] = {{DAHTONE_PRACTICE_KOCH, 7, nullptr},
	             {DAHTONE_PRACTICE_CHARSET, 0, "AEIOU0123"},
	             {DAHTONE_PRACTICE_CALLSIGNS, 0, nullptr},
	             {DAHTONE_PRACTICE_WORDS, 0, nullptr}};
	for (const auto &c : cases) {
		std::string a = practice(c.kind, c.lesson, c.set, 20, 5, 12345);
		EXPECT_EQ(practice(c.kind, c.lesson, c.set, 20, 5, 12345), a);
		EXPECT_NE(practice(c.kind, c.lesson, c.set, 20, 5, 12346), a);
		// A longer round starts as the shorter one did.
		EXPECT_EQ(practice(c.kind, c.lesson, c.set, 40, 5, 12345).substr(0, a.size()), a);
	}
	// From seed 1, as mulberry32 in JavaScript (the page's former generator,
	// floor(random() * n)) draws them: the same bytes, so old seeds replay.
	EXPECT_EQ(practice(DAHTONE_PRACTICE_KOCH, 1, nullptr, 1, 5, 1), "MKMMM");
	EXPECT_EQ(practice(DAHTONE_PRACTICE_KOCH, 40, nullptr, 1, 5, 1), "QKVX0");
}

TEST(Practice, CharsetAndItsRefusals)
{
	for (const std::string &g : split(practice(DAHTONE_PRACTICE_CHARSET, 0, "?/=", 50, 4, 9))) {
		ASSERT_EQ(g.size(), 4u);
		for (char c : g)
			EXPECT_TRUE(c == '?' || c == '/' || c == '=') << g;
	}
	char out[64];
	size_t len = 7;
	struct {
		dahtone_practice_kind kind;
		unsigned lesson;
		const char *set;
		uint32_t groups, size;
	} bad[] = {
	        {DAHTONE_PRACTICE_KOCH, 0, nullptr, 1, 5},
	        {DAHTONE_PRACTICE_KOCH, DAHTONE_KOCH_LESSONS + 1, nullptr, 1, 5},
	        {DAHTONE_PRACTICE_KOCH, 1, nullptr, 0, 5},
	        {DAHTONE_PRACTICE_KOCH, 1, nullptr, DAHTONE_PRACTICE_GROUPS_MAX + 1, 5},
	        {DAHTONE_PRACTICE_KOCH, 1, nullptr, 1, 0},
	        {DAHTONE_PRACTICE_KOCH, 1, nullptr, 1, DAHTONE_PRACTICE_SIZE_MAX + 1},
	        {DAHTONE_PRACTICE_CHARSET, 0, "", 1, 5},
	        {DAHTONE_PRACTICE_CHARSET, 0, nullptr, 1, 5},
	        {DAHTONE_PRACTICE_CHARSET, 0, "A B", 1, 5},
	        {DAHTONE_PRACTICE_CHARSET, 0, "A\xC3\xA4", 1, 5},
	        {DAHTONE_PRACTICE_WORDS, 0, nullptr, 0, 5},
	        {DAHTONE_PRACTICE_WORDS, 0, nullptr, DAHTONE_PRACTICE_GROUPS_MAX + 1, 5},
	};
	for (const auto &b : bad)
		EXPECT_EQ(dahtone_practice_text(b.kind, b.lesson, b.set, b.groups, b.size, 1, out,
		                                sizeof out, &len),
		          DAHTONE_PRACTICE_BAD)
		        << b.lesson << " " << b.groups << " " << b.size;
	EXPECT_EQ(len, 7u); // left as it was

	// Too long for the room: as much as fits, and the whole length.
	std::string whole = practice(DAHTONE_PRACTICE_KOCH, 5, nullptr, 10, 5, 3);
	ASSERT_EQ(whole.size(), 59u);
	EXPECT_EQ(dahtone_practice_text(DAHTONE_PRACTICE_KOCH, 5, nullptr, 10, 5, 3, out, 20, &len),
	          DAHTONE_PRACTICE_NO_ROOM);
	EXPECT_EQ(len, whole.size());
	EXPECT_EQ(std::string(out, 20), whole.substr(0, 20));
}

// Callsigns: 1-2 letters, a digit, 1-3 letters, every length of each part
// drawn in 200 of them; the group size does not apply.
TEST(Practice, CallsignsHaveTheirShape)
{
	std::set<std::pair<size_t, size_t>> shapes;
	for (const std::string &g :
	     split(practice(DAHTONE_PRACTICE_CALLSIGNS, 0, nullptr, 200, 0, 77))) {
		size_t digit = g.find_first_of("0123456789");
		ASSERT_NE(digit, std::string::npos) << g;
		size_t suffix = g.size() - digit - 1;
		EXPECT_TRUE(digit >= 1 && digit <= 2 && suffix >= 1 && suffix <= 3) << g;
		for (size_t i = 0; i < g.size(); i++)
			if (i != digit) {
				EXPECT_TRUE(g[i] >= 'A' && g[i] <= 'Z') << g;
			}
		shapes.insert({digit, suffix});
	}
	EXPECT_EQ(shapes.size(), 6u);
}

// Words: each drawn from the list shipped beside the generator, read here
// from that file, in capitals. 30,000 draws see every word of it (a fair
// draw misses one with odds below 1 in 10^12); the size does not apply.
TEST(Practice, WordsComeFromTheShippedList)
{
	std::ifstream file(DAHTONE_WORDS_TXT);
	ASSERT_TRUE(file) << DAHTONE_WORDS_TXT;
	std::set<std::string> listed;
	for (std::string w; std::getline(file, w);) {
		for (char &c : w)
			c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
		listed.insert(w);
	}
	ASSERT_EQ(listed.size(), 850u);
	std::set<std::string> seen;
	for (uint32_t seed : {1u, 2u, 2027u})
		for (const std::string &w : split(practice(DAHTONE_PRACTICE_WORDS, 0, nullptr,
		                                           DAHTONE_PRACTICE_GROUPS_MAX, 0, seed))) {
			ASSERT_EQ(listed.count(w), 1u) << w;
			seen.insert(w);
		}
	EXPECT_EQ(seen.size(), listed.size());
}

} // namespace
