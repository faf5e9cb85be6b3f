// English recite's matching of what was heard to the reference in reading
// order, on words whose phones are their letters: texts read in order,
// texts with repeated sentences, extra, missing and misheard words, tokens
// said as one of their readings, words heard by their text alone, sentences
// skipped and said twice, a reading under way, and grids aligned block by
// block.
#include <gtest/gtest.h>

#include "recogniser/mapping/recite_order.h"

namespace d2azer {
namespace {

using mapping::HeardWord;
using mapping::ReciteUnit;
using mapping::UnitSaid;
using Strings = std::vector<std::string>;

std::string letters(const std::string& w) {
  std::string out;
  for (char c : w) out += std::string(out.empty() ? "" : " ") + c;
  return out;
}

// A unit per word ("." after a word ends a sentence); its phones are its
// letters.
std::vector<ReciteUnit> text(const std::string& t) {
  std::vector<ReciteUnit> out;
  std::string w;
  for (char c : t + " ") {
    if (c != ' ' && c != '.') {
      w += c;
      continue;
    }
    if (!w.empty()) {
      ReciteUnit u;
      u.readings = {{w}};
      u.phones = {letters(w)};
      out.push_back(u);
      w.clear();
    }
    if (c == '.' && !out.empty()) out.back().ends_sentence = true;
  }
  return out;
}

// "2001" as the English reader offers it.
ReciteUnit year_2001() {
  ReciteUnit u;
  u.readings = {{"two", "thousand", "one"}, {"twenty", "oh", "one"}};
  u.phones = {letters("twothousandone"), letters("twentyohone")};
  return u;
}

// What was heard: words, each said by its letters; a word in capitals is
// heard by its phones only (the word branch missed it), one after "=" by its
// text only (its phones heard as "x").
struct Heard {
  Strings phones;
  std::vector<HeardWord> words;
  std::vector<std::pair<size_t, size_t>> spans;  // per word said
};

Heard said(const Strings& words) {
  Heard h;
  for (const std::string& w : words) {
    const size_t first = h.phones.size();
    const bool text_only = w[0] == '=';
    const size_t cut = w.find('/');  // "cat/c": the word heard on the phones of its first letters only
    const size_t start = text_only ? 1 : 0;
    const std::string name = w.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    const std::string sound = cut == std::string::npos ? name : w.substr(cut + 1);
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char c : sound) h.phones.push_back(text_only ? "x" : std::string(1, static_cast<char>(std::tolower(c))));
    h.spans.emplace_back(first, h.phones.size());
    if (name == lower) h.words.push_back({lower, first, h.phones.size()});
  }
  return h;
}

// Per unit: the words said that said it ("a-b" a run of them, "-" none), a
// "^" when it was said again.
std::string said_as(const std::vector<UnitSaid>& out, const Heard& h) {
  std::string s;
  for (const UnitSaid& u : out) {
    s += s.empty() ? "" : " ";
    if (!u.said()) {
      s += "-";
      continue;
    }
    size_t first = SIZE_MAX, last = 0;
    for (size_t i = 0; i < h.spans.size(); ++i) {
      if (h.spans[i].first < u.end && h.spans[i].second > u.first) {
        first = std::min(first, i);
        last = i;
      }
    }
    s += std::to_string(first) + (last != first ? "-" + std::to_string(last) : "") + (u.repeated ? "^" : "");
  }
  return s;
}

TEST(ReciteOrder, Table) {
  std::vector<ReciteUnit> with_year = text("it is");
  with_year.push_back(year_2001());
  const struct {
    const char* name;
    std::vector<ReciteUnit> units;
    Strings heard;
    const char* said;
  } cases[] = {
      {"read in order",
       text("hello world good morning hello world"),
       {"hello", "world", "good", "morning", "hello", "world"},
       "0 1 2 3 4 5"},
      // A text with repeated sentences: the words said recite the first
      // sentence, not the second one (the earliest units among equals).
      {"the first half of a text with repeated sentences",
       text("hello world. good morning. hello world."),
       {"hello", "world"},
       "0 1 - - - -"},
      {"the second half of it",
       text("hello world. good morning. hello world."),
       {"good", "morning", "hello", "world"},
       "- - 0 1 2 3"},
      // A word said twice: the first saying recites it, which is said
      // again; no word recites two units.
      {"a word said twice", text("the cat the dog"), {"the", "the", "cat", "the", "dog"}, "0^ 2 3 4"},
      {"an extra word", text("the cat sat"), {"the", "big", "cat", "sat"}, "0 2 3"},
      {"a word left out", text("the big cat"), {"the", "cat"}, "0 - 1"},
      // Spelled like it, by its text (its phones heard as others) or its
      // sound.
      {"a word heard like the reference", text("hello world"), {"hello", "wold"}, "0 1"},
      {"a word known by its text alone", text("hello world"), {"hello", "=world"}, "0 1"},
      {"a word known by its sound alone", text("the quick fox"), {"the", "QUICK", "fox"}, "0 1 2"},
      {"an unrelated word", text("cat"), {"dog"}, "-"},
      {"a token said as one reading", with_year, {"it", "is", "two", "thousand", "one"}, "0 1 2-4"},
      {"a token said as another", with_year, {"it", "is", "twenty", "oh", "one"}, "0 1 2-4"},
      // A sentence skipped whose words the sentences around it hold: the
      // words read keep their own sentences (the "b" read used to go to the
      // skipped sentence).
      {"a sentence skipped", text("a b. c b. e."), {"a", "b", "e"}, "0 1 - - 2"},
      // A sentence said twice: the second saying repeats it.
      {"a sentence said twice",
       text("we go. you like it. we go."),
       {"you", "like", "it", "you", "like", "it", "we", "go"},
       "- - 0^ 1^ 2^ 6 7"},
      // A sentence begun again before one that begins with another word
      // and holds the word said next: the words begun again say the first
      // ones again ("we" took "i" loosely and, let go, left "go" to the
      // second sentence).
      {"a sentence begun again before one that holds its second word",
       text("i go home. we go home."),
       {"I", "GO", "HOME", "I", "GO"},
       "0^ 1^ 2 - - -"},
      {"nothing heard", text("cat"), {}, "-"},
      {"no units", {}, {"cat"}, ""},
  };
  for (const auto& c : cases) {
    const Heard h = said(c.heard);
    EXPECT_EQ(said_as(mapping::recite_in_reading_order(c.units, h.phones, h.words, false), h), c.said) << c.name;
  }
}

// A reading under way is mapped as a final pass maps the audio so far: the
// sentences after it are left out, one departure each, so words at its end
// that begin a later sentence begin it (a stretch said again would be a
// departure more), and a sentence begun after two left out is begun (it
// used to be held back: the reading stopped at one departure). The word
// being said when the audio stops may lack its last phones.
TEST(ReciteOrder, AReadingUnderWay) {
  const struct {
    const char* text;
    Strings heard;
    const char* said;
  } cases[] = {
      {"a b c. x y. a b d. a b c.", {"a", "b", "c", "x"}, "0 1 2 3 - - - - - - -"},
      {"a b c. x y. a b d. a b c.", {"a", "b", "c", "a", "b"}, "0 1 2 - - 3 4 - - - -"},
      {"a b c. x y. a b d. a b c.", {"a", "b", "c", "x", "y", "a", "b"}, "0 1 2 3 4 5 6 - - - -"},
      {"a b c. x y. a b d. a b c.", {"a", "b", "c", "x", "y", "a", "b", "d"}, "0 1 2 3 4 5 6 7 - - -"},
      {"a b c. x y. z w. he q.", {"a", "b", "c", "he"}, "0 1 2 - - - - 3 -"},
      // "whole" cut after "whol": said, not a word heard beside the text.
      {"a b c. whole y. z.", {"a", "b", "c", "WHOL"}, "0 1 2 3 - -"},
      // A sentence begun, its third word under way (too few phones yet),
      // whose first sound also begins the last word of a later sentence:
      // the words said of the sentence begun are read (nothing was: the
      // later sentence cost nothing for its last word not said yet, the one
      // begun a departure for its last word not reached).
      {"wi kan si dem. x y. xi kan swim.", {"WI", "KAN", "S"}, "0 1 - - - - - - -"},
      // A sentence said again, its first word heard by its text alone: a
      // word of the text is that word, not a later one spelled like it
      // ("the" as "she").
      {"the cat. it is. she is good.", {"the", "cat", "=the"}, "0 1 - - - - -"},
      // A sentence said again, its second saying under way, before a
      // sentence that holds its first words further on: the second saying
      // says it again (it began the later sentence at its third word, the
      // two before left out at one departure, as one left out whole costs).
      {"the cat sat. you like the cat.", {"THE", "CAT", "SAT", "THE", "CAT"}, "0^ 1^ 2 - - - -"},
      {"the cat sat. you like the cat.", {"the", "cat", "sat", "the", "cat"}, "0^ 1^ 2 - - - -"},
      {"the cat sat. he ran. you like the cat.", {"THE", "CAT", "SAT", "THE", "CAT"}, "0^ 1^ 2 - - - - - -"},
      // A take begun inside a sentence: its start is one departure, as a
      // sentence left out whole before it would be, not two (its word would
      // stand beside the text).
      {"we like it. x y.", {"LIKE"}, "- 0 - - -"},
      {"we like it. x y.", {"like"}, "- 0 - - -"},
      // A sentence cut after "the", "the" said again and a word begun that
      // the word branch heard as "cat" on its first phone: "the cat" may
      // begin the later sentence as well as end the one said, so the word
      // shows once heard whole.
      {"you like the cat. it was big. the cat sat.", {"you", "like", "the", "the", "cat/c"}, "0 1 2^ - - - - - - -"},
      {"you like the cat. it was big. the cat sat.",
       {"you", "like", "the", "the", "cat/c", "sat"},
       "0 1 2 - - - - 3 4 5"},
      // A sentence said twice, the word branch hearing the second saying
      // ("they see e cat") as "the cat", then the next sentence begun: the
      // sentence is said again and the next one under way (the second
      // saying read as a later sentence's "the cat", the sentence between
      // left out, and "you like the" as a sentence further on, cost less:
      // the sentences passed over cost what those not reached would). Its
      // "a" said "e" says no "a" again.
      {"they see a cat. you like the cat. the cat sat. you like the cat.",
       {"they", "see", "a", "cat", "the/theysee", "E", "cat", "you", "like", "the/t"},
       "0^ 1^ 2 3^ 7 8 9 - - - - - - - -"},
      {"they see a cat. you like the cat. the cat sat. he ran. you like the cat.",
       {"they", "see", "a", "cat", "the/theysee", "E", "cat", "you", "like", "the/t"},
       "0^ 1^ 2 3^ 7 8 9 - - - - - - - - - -"},
      // A sentence cut before its last word and the next one begun: the
      // next sentence's first phones heard as the cut sentence's last word
      // under way ("we can see | the" read as "them", its "m" not heard
      // yet) may as well begin the next sentence, so that word is held back
      // until more is heard; by its phones, and after words the word branch
      // heard.
      {"we can see them. the sun is hot.", {"WE", "CAN", "SEE", "THE"}, "0 1 2 - - - - -"},
      // The same, the next sentence's first word heard whole and the first
      // phones of its second word after it: read as the cut sentence's last
      // word, its last phone heard as another ("the c" as "them"), with
      // fewer phones after it than it has, that word is held back too.
      {"we can see them. the cat sat.", {"WE", "CAN", "SEE", "THE", "CAT/c"}, "0 1 2 - - - -"},
      {"we can see them. the cat sat.", {"WE", "CAN", "SEE", "THE", "CAT/ca"}, "0 1 2 - - - -"},
      {"we can see them. the cat sat.", {"we", "can", "see", "THE", "CAT/ca"}, "0 1 2 - - - -"},
      // A take begun "the c", the word branch hearing "cat" on that one
      // phone: the words begin the second sentence, not end the first (the
      // word heard in part there leaves that sentence cut, as its phones
      // would).
      {"you like the cat. the cat sat. the dog ran.", {"the", "cat/c"}, "- - - - 0 1 - - - -"},
      // A sentence skipped and the next one begun "they see", the word
      // branch hearing those phones as "the", the first word of the one
      // skipped: the phones say the sentence begun (read as that "the", the
      // words after it not reached yet cost no edits, while the sentence
      // skipped costs its words' edits).
      {"she read the book. the sun was hot. they see a cat. the cat sat.",
       {"she", "read", "the", "book", "the/theysee"},
       "0 1 2 3 - - - - 4 4 - - - - -"},
      {"we can see them. the sun is hot.", {"we", "can", "see", "THE"}, "0 1 2 - - - - -"},
      // A sentence read, said again and begun a third time, the word
      // branch's last word "the" over the last two sayings: the sayings read
      // the sentences they say (they read as the last sentence's "the" over
      // the sentence between, its phones beyond "the" charged as one phone
      // another).
      {"the sun was hot. it was a big dog. it was a big dog. the dog ran.",
       {"the", "sun", "was", "hot", "it", "was", "a", "big", "dog", "the/itwasabigdogitwasa"},
       "0 1 2 3 4 5 6 7 8 9^ 9^ 9^ 9 9 - - -"},
      // A sentence said three times, the third saying under way ("you l ay"),
      // before one that begins with a word that is the vowel of "like": the
      // third saying's phones say no "I" of it ("y uw l" beside the text).
      {"you like the cat. you like the cat. i like to swim.",
       {"YOU", "LIKE", "THE", "CAT", "YOU", "LIKE", "THE", "CAT", "YOU", "LIKE/li"},
       "0 1 2 3 4 5 6 7 - - - -"},
      // The same before a sentence passed over and one that begins with that
      // vowel, the third saying heard on to the "k" after it ("you l ay k"):
      // its phones say no "I" of the later sentence either (it read as that
      // "I", "y uw l" and "k" beside the text, the sentence between left out).
      {"you like the cat. you like the cat. he can swim. i can read.",
       {"YOU", "LIKE", "THE", "CAT", "YOU", "LIKE", "THE", "CAT", "YOU", "LIKE/lik"},
       "0 1 2 3 4 5 6 7 - - - - - -"},
      // The next sentence's first word after a sentence said twice, the
      // second saying a stretch said again: that word shows.
      {"they see a cat. the sun was hot. she can swim. the cat sat.",
       {"THE", "SUN", "WAS", "HOT", "SHE", "CAN", "SWIM", "SHE", "CAN", "SWIM", "THE"},
       "- - - - 0 1 2 3 4^ 5^ 6^ 10 - -"},
      // A sentence cut before its last word and the next one begun, its
      // second word that last word ("we see a | my cat"): read as the cut
      // sentence whole with "my" beside the text inside it, the sentence's
      // words from "my" on are held back.
      {"we see a cat. my cat sat.", {"WE", "SEE", "A", "MY", "CAT"}, "0 1 2 - - - -"},
      // A sentence cut, the next one said twice and the one after it begun,
      // in a text that holds the sentence said twice twice in a row further
      // on: the two sayings say that sentence twice, not its two later
      // copies with the sentences between passed over (which, those charged
      // as the sentences not reached are, cost less).
      {"the dog ran to them. it was a big dog. the cat sat. it was a big dog. it was a big dog. they see a cat. you "
       "like the cat.",
       {"THE", "DOG", "IT", "WAS", "A", "BIG", "DOG", "IT", "WAS", "A", "BIG", "DOG", "THE", "CAT", "SAT/sa"},
       "0 1 - - - 2^ 3^ 4^ 5^ 6^ 12 13 - - - - - - - - - - - - - - - - - - -"},
      // A sentence said twice, the next one read and the one after it begun,
      // its second word cut after its first phone ("it w", too little of
      // "was"): the second saying says the sentence again and the next one
      // is read (all heard after the first saying read as the start of the
      // take begun again, cut by the end, the second saying as the sentence
      // after the next one and the next one left out, cost no more).
      {"the sun was hot. it was a big dog. the sun was hot. it was a big dog. you like the cat. she can swim. the sun "
       "was hot.",
       {"THE", "SUN", "WAS", "HOT", "IT",  "WAS", "A",   "BIG", "DOG", "IT",
        "WAS", "A",   "BIG", "DOG", "THE", "SUN", "WAS", "HOT", "IT",  "WAS/w"},
       "0 1 2 3 4^ 5^ 6^ 7^ 8^ 14 15 16 17 18 - - - - - - - - - - - - - - -"},
      // One of three sentences alike in a row read, the other two passed
      // over, the next one read, the one after it cut after its first word,
      // the one after that passed over and the last, alike to the three,
      // read: "the cat sat | he" is read (the last saying read as the second
      // of the three, "the cat" as said again and "sat he" beside the text,
      // cost less once the sentences not reached past the next one cost
      // nothing).
      {"he was home. you like the cat. you like the cat. you like the cat. the cat sat. he can swim. she can swim. you "
       "like the cat.",
       {"HE", "WAS", "HOME", "YOU", "LIKE", "THE", "CAT", "THE", "CAT", "SAT", "HE", "YOU", "LIKE", "THE", "CAT"},
       "0 1 2 3 4 5 6 - - - - - - - - 7 8 9 10 - - - - - 11 12 13 14"},
      // A sentence read, the next one read, the first again, the next cut
      // after its first word, two skipped and the last, alike to the first,
      // read: the last sentence is read (the last saying read as "the cat
      // sat he" said again after "he", inside its sentence, cut by the end,
      // cost less once the sentences skipped cost nothing past the next
      // one).
      {"the cat sat. he can swim. the cat sat. he can swim. i like to swim. she read the book. the cat sat.",
       {"THE", "CAT", "SAT", "HE", "CAN", "SWIM", "THE", "CAT", "SAT", "HE", "THE", "CAT", "SAT"},
       "0 1 2 3 4 5 6 7 8 9 - - - - - - - - - - 10 11 12"},
      // A sentence said twice, the next one cut after its first word, the
      // one after it skipped and the one after that begun, a later copy of
      // the sentence said twice further on: the second saying says it again
      // (it read as that later copy, all between left out, the words after
      // it as the sentences after that: the path that reads it right leaves
      // a sentence cut and one skipped before the one begun, two sentence
      // ends in a row, and was not taken).
      {"i can read a book. she can swim. the dog ran to them. she read the book. you like the cat. the sun was hot. "
       "she can swim. they see a cat. you like the cat.",
       {"I", "CAN", "READ", "A", "BOOK", "SHE", "CAN", "SWIM", "SHE", "CAN", "SWIM", "THE", "YOU", "LIKE/l"},
       "0 1 2 3 4 5^ 6^ 7^ 11 - - - - - - - - 12 - - - - - - - - - - - - - - - - - -"},
      // Sentences said twice and read on, the next one begun on its first
      // phone only, a later copy of the sentence said twice further on: the
      // reading taken to the horizon stands once that phone, too little of
      // its word, is taken out (found again without it, the second sayings
      // read as the sentences after them, the last stretch said again).
      {"qi kan swym. hi kan swym. wi kan si dem. qi kan swym. dx kat sat. qi kan swym. dx kat sat. qi kan swym. yt wxz "
       "x byg dog. ru lfk dx kat. yt wxz x byg dog. qi kan swym.",
       {"QI", "KAN", "SWYM", "HI", "WI",  "KAN",  "SI", "DEM", "QI",   "KAN", "SWYM", "DX",  "KAT", "SAT",
        "DX", "KAT", "SAT",  "QI", "KAN", "SWYM", "QI", "KXN", "SWYM", "DX",  "KAT",  "SAT", "Q"},
       "0 1 2 3 - - 4 5 6 7 8 9 10 11^ 12^ 13^ 17^ 18^ 19^ 23 24 25 - - - - - - - - - - - - - - - - - - - -"},
      // Sentences read, three passed over, then two read that say again the
      // two read right before those ("it was a big dog | the sun was hot")
      // and the next one begun: the two are read where they stand (taken as
      // one stretch said again, at one departure where two sentences said
      // again cost two, with the sentence begun read as the first one passed
      // over, they cost less once the sentences not reached past the next
      // one cost nothing).
      {"the sun was hot. the sun was hot. it was a big dog. it was a big dog. the sun was hot. the sun was hot. she "
       "can swim. it was a big dog. it was a big dog. the sun was hot. the sun was hot. we go home.",
       {"THE", "SUN", "WAS", "HOT", "IT",  "WAS", "A",   "BIG", "DOG", "IT",  "WAS", "A",   "BIG", "DOG", "THE",
        "SUN", "WAS", "HOT", "IT",  "WAS", "A",   "BIG", "DOG", "THE", "SUN", "WAS", "HOT", "THE", "SUN"},
       "0 1 2 3 - - - - 4 5 6 7 8 9 10 11 12 13 14 15 16 17 - - - - - - - - - - - - 18 19 20 21 22 23 24 25 26 27 28 "
       "- - - - -"},
      // Three sentences alike read, the first two words of one more said and
      // the next sentence begun: its first word shows (the end of the audio
      // so far read as a stretch said again that it cuts, two sayings long,
      // whose phones but for that word's, "y o u" for "h o m", say again
      // what was said, that word was held back).
      {"we go home. we go home. we go home. you like the cat. she read the book.",
       {"WE", "GO", "HOME", "WE", "GO", "HOME", "WE", "GO", "HOME", "WE", "GO", "YOU"},
       "0 1 2 3 4 5 6^ 7^ 8 11 - - - - - - -"},
      // Three of seven sentences alike read, the next one passed over and
      // the one after it read, alike but for its first word, whose first
      // letter is another: that sentence is read, and the sentence after it
      // (traced again to the horizon, the phones of that word said the
      // fourth of the sentences alike loosely, which was then let go, the
      // word left out).
      {"qi kan swym. qi kan swym. qi kan swym. qi kan swym. qi kan swym. qi kan swym. qi kan swym. ru lfk dx kat. hi "
       "kan swym. qi kan swym. qi kan swym. qi red dx bok.",
       {"QI", "KAN", "SWYM", "QI", "KAN", "SWYM", "QI", "KAN", "SWYM", "HI", "KAN", "SWYM"},
       "0 1 2 3 4 5 6 7 8 - - - - - - - - - - - - - - - - 9 10 11 - - - - - - - - - -"},
      {"qi kan swym. qi kan swym. qi kan swym. qi kan swym. qi kan swym. qi kan swym. qi kan swym. ru lfk dx kat. hi "
       "kan swym. qi kan swym. qi kan swym. qi red dx bok.",
       {"QI", "KAN", "SWYM", "QI", "KAN", "SWYM", "QI", "KAN", "SWYM", "HI", "KAN", "SWYM", "QI", "KAN", "SWYM"},
       "0 1 2 3 4 5 6 7 8 - - - - - - - - - - - - - - - - 9 10 11 12 13 14 - - - - - - -"},
  };
  for (const auto& c : cases) {
    const Heard h = said(c.heard);
    EXPECT_EQ(said_as(mapping::recite_in_reading_order(text(c.text), h.phones, h.words, true), h), c.said) << c.text;
  }
}

// A word said by too few phones heard right is taken out and the path found
// again: its phones stand beside the text then, and do not say the same word
// further on (with the word before it: "the" of the third sentence took the
// "the" said, "cat" heard as its "c").
TEST(ReciteOrder, AWordSaidTooLooselyDoesNotMoveOn) {
  const std::vector<ReciteUnit> units = text("the cat. hello world. the cat. hello world.");
  const Heard h = said({"the", "C"});
  EXPECT_EQ(said_as(mapping::recite_in_reading_order(units, h.phones, h.words, false), h), "0 - - - - - - -");
}

// A long text of repeated sentences read in order, with an extra word after
// every seventh word ("um", in no sentence) and every second sentence's
// "hello" heard as "hallo", aligned in one grid and block by block: every
// unit is recited by its own word, in order.
TEST(ReciteOrder, LongRepeatedTextInOrderWholeAndInBlocks) {
  const Strings sentence = {"hello", "world", "good", "morning", "the", "cat"};
  std::string t;
  Strings heard;
  std::string expected;
  for (size_t k = 0; k < 300; ++k) {
    const std::string& w = sentence[k % sentence.size()];
    t += w + (k % sentence.size() == sentence.size() - 1 ? ". " : " ");
    expected += std::string(expected.empty() ? "" : " ") + std::to_string(heard.size());
    heard.push_back(k % 12 == 6 ? std::string("hallo") : w);
    if (k % 7 == 6) heard.push_back("um");
  }
  const std::vector<ReciteUnit> units = text(t);
  const Heard h = said(heard);
  EXPECT_EQ(said_as(mapping::recite_in_reading_order(units, h.phones, h.words, false), h), expected);
  mapping::ReciteBounds small;
  small.most_cells = 20000;
  EXPECT_EQ(said_as(mapping::recite_in_reading_order(units, h.phones, h.words, false, nullptr, small), h), expected);
}

// Words said with another reading: each word of `other` (word, then its
// other reading's letters) gets that reading too.
std::vector<ReciteUnit> with_other_readings(std::vector<ReciteUnit> units,
                                            const std::vector<std::pair<std::string, std::string>>& other) {
  for (ReciteUnit& u : units) {
    for (const auto& o : other) {
      if (u.readings[0][0] == o.first) u.phones.push_back(letters(o.second));
    }
  }
  return units;
}

// Whole takes heard by their phones alone, long and without pauses, where
// a cheaper reading used to take words out of the text's order or off their
// own saying ("was" said "wus", "can" "cun", "a" "e", "the" "thi").
TEST(ReciteOrder, FinalKeepsReadingOrder) {
  const std::vector<std::pair<std::string, std::string>> other = {
      {"was", "wus"}, {"can", "cun"}, {"a", "e"}, {"the", "thi"}};
  const struct {
    const char* name;
    const char* text;
    Strings heard;
    const char* said;
  } cases[] = {
      // A sentence the text holds three times said five times, its "a" said
      // "e" and "a" by turns: two sayings are said again (the second and
      // third said again as one stretch, inside the third sentence, cost
      // less).
      {"a sentence said twice, then another alike said twice",
       "the sun was hot. it was a big dog. it was a big dog. it was a big dog. he can swim.",
       {"THE", "SUN", "WAS", "HOT", "IT",  "WAS", "E",   "BIG", "DOG", "IT",  "WAS",
        "A",   "BIG", "DOG", "IT",  "WAS", "E",   "BIG", "DOG", "IT",  "WUS", "A",
        "BIG", "DOG", "IT",  "WAS", "E",   "BIG", "DOG", "HE",  "CAN", "SWIM"},
       "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14^ 15^ 16^ 17^ 18^ 29 30 31"},
      // A sentence said three times, two words of a sentence left out, the
      // sentence said again: its "he" is its own saying's (it took the "he"
      // of "he can", "can he" heard inside the sentence; then "he can" went
      // back to a sentence left out whole before it).
      {"a word on its own saying",
       "he was home. he was home. the sun was hot. he can swim. he was home. he was home. she can swim.",
       {"HE", "WAS", "HOME", "HE", "WAS", "HOME", "HE", "WAS", "HOME", "HE", "CUN", "HE", "WUS", "HOME", "SHE", "CAN",
        "SWIM"},
       "0 1 2 3 4 5 - - - - - - - 6 7 8 11 12 13 14 15 16"},
      // Sentences alike said in twos, "can" said "cun" once (so no saying
      // is the one before it token for token): the loose readings ("yo"
      // said "ho", "ho" said "yo") are let go, and the words they took
      // still read right the sentences whose words they are (they were
      // kept out of every reading: the sentences read lost their first
      // words, and "yo" and "ho" stood beside the text).
      {"sentences alike said in twos",
       "ho can swim. yo can swim. ho can swim. yo can swim. they see them.",
       {"HO", "CUN", "SWIM", "HO", "CAN", "SWIM", "YO", "CAN", "SWIM", "YO", "CAN", "SWIM"},
       "0 1 2 - - - 3 4 5 6^ 7^ 8^ - - -"},
      // A sentence said twice after two left out, the next one alike but
      // for its first word: the second saying repeats it (it read as that
      // next sentence with its first word left out, the word said beside
      // the text).
      {"a sentence said twice before one alike but for its first word",
       "sa can swim. ho can swim. they see a cat. sa can swim. ho can swim.",
       {"SA", "CAN", "SWIM", "SA", "CUN", "SWIM", "SA", "CUN", "SWIM", "HO", "CAN", "SWIM"},
       "0 1 2 - - - - - - - 3^ 4^ 5^ 9 10 11"},
      // A sentence the text holds three times said four times, then begun
      // again and left before a sentence left out: the sayings between the
      // second sentence and the third one's words said say the second
      // again (the last of them said the third, whose word left out it
      // took, read before its words said).
      {"sayings before a sentence cut short repeat the one before",
       "we can see them. we can see them. we can see them. she read the book. he can swim.",
       {"WE",   "CAN", "SEE", "THEM", "WE",   "CAN", "SEE", "THEM", "WE", "CAN", "SEE",
        "THEM", "WE",  "CAN", "SEE",  "THEM", "WE",  "CAN", "SEE",  "HE", "CAN", "SWIM"},
       "0 1 2 3 4^ 5^ 6^ 7^ 16 17 18 - - - - - 19 20 21"},
      // A sentence said twice, then the next one read, the last left out:
      // the last sentence read is read (it began all said since the first
      // sentence's saying, which it took as said again and cut by the end
      // of the take, the next sentence left out and the last one taking the
      // second saying).
      {"the last sentence read begins a stretch said before",
       "she can swim. the sun was hot. she can swim. the sun was hot.",
       {"SHE", "CAN", "SWIM", "THE", "SUN", "WAS", "HOT", "THE", "SUN", "WAS", "HOT", "SHE", "CAN", "SWIM"},
       "0 1 2 3^ 4^ 5^ 6^ 11 12 13 - - - -"},
      // A sentence the text holds twice said four times, then the next one,
      // alike but for its first phone: the sayings between say again the
      // sentence before them (the last of them repeated the next one).
      {"sayings before a sentence alike but for a phone repeat the one before",
       "he can swim. he can swim. we can swim.",
       {"HE", "CAN", "SWIM", "HE", "CAN", "SWIM", "HE", "CAN", "SWIM", "HE", "CAN", "SWIM", "WE", "CAN", "SWIM"},
       "0 1 2 3^ 4^ 5^ 12 13 14"},
      // A sentence cut after its first word, then the last sentence said
      // twice, its first word alike but for a phone to the first sentence's
      // (said loosely by it, that saying let go): the last sentence is said
      // twice (its first saying read the first sentence, its "ho" heard
      // beside the text inside it, the second sentence left out).
      {"a sentence said twice after one cut, its first word like the cut one's",
       "yo can swim. yo can swim. ho can swim.",
       {"YO", "HO", "CAN", "SWIM", "HO", "CUN", "SWIM"},
       "0 - - - - - 1^ 2^ 3^"},
      // Words of no sentence after a sentence read that say its first
      // words but for a phone ("we can" after "he can swim") say nothing
      // again ("he" and "can" were repeated).
      {"words of no sentence alike but for a phone",
       "we can see them. he can swim. he was home.",
       {"HE", "CAN", "SWIM", "WE", "CAN", "HE", "WAS", "HOME"},
       "- - - - 0 1 2 5 6 7"},
  };
  for (const auto& c : cases) {
    const Heard h = said(c.heard);
    EXPECT_EQ(
        said_as(mapping::recite_in_reading_order(with_other_readings(text(c.text), other), h.phones, h.words, false),
                h),
        c.said)
        << c.name;
  }
}

// A reading under way of a sentence cut after its first word, then the
// last sentence said twice, its first word alike but for a phone to the cut
// one's ("she | he can swim | he can swim" heard "yo | ho can swim | ho"):
// at each point of the second saying the first saying reads the last
// sentence (its "ho" was heard beside the text inside the first sentence,
// or before the text with that sentence left out from the start, the
// second sentence left out), with "can" said "cun" too.
TEST(ReciteOrder, AReadingUnderWayKeepsTheFirstSayingOnItsSentence) {
  const struct {
    Strings heard;
    const char* said;
  } cases[] = {
      {{"YO", "HO", "CAN", "SWIM", "HO"}, "0 - - - - - 1^ 2 3"},
      {{"YO", "HO", "CAN", "SWIM", "HO", "CAN/c"}, "0 - - - - - 1 2 3"},
      {{"YO", "HO", "CAN", "SWIM", "HO", "CUN", "SWIM"}, "0 - - - - - 1^ 2^ 3^"},
  };
  for (const bool cun : {false, true}) {
    std::vector<ReciteUnit> units = text("yo can swim. yo can swim. ho can swim.");
    if (cun) units = with_other_readings(units, {{"can", "cun"}});
    for (const auto& c : cases) {
      const Heard h = said(c.heard);
      EXPECT_EQ(said_as(mapping::recite_in_reading_order(units, h.phones, h.words, true), h), c.said)
          << c.heard.size() << " words, \"can\" read \"cun\" too: " << cun;
    }
  }
}

// A reading under way of a sentence said four times, the third saying
// with "was" said "wus" (one of its readings), before a sentence that
// begins with the same word: the fourth saying says the third sentence
// again (it read as the next sentence's "the", begun, then "sun was hot"
// saying again the start of "sun was hot the", as many departures and
// fewer letters said again).
TEST(ReciteOrder, AReadingUnderWayEndingOnASentenceSaidAgain) {
  const std::vector<ReciteUnit> units = with_other_readings(
      text("the sun was hot. the sun was hot. the sun was hot. the dog ran to them."), {{"was", "wus"}});
  const Heard h = said(
      {"THE", "SUN", "WAS", "HOT", "THE", "SUN", "WAS", "HOT", "THE", "SUN", "WUS", "HOT", "THE", "SUN", "WAS", "HOT"});
  EXPECT_EQ(said_as(mapping::recite_in_reading_order(units, h.phones, h.words, true), h),
            "0 1 2 3 4 5 6 7 8^ 9^ 10^ 11^ - - - - -");
}

}  // namespace
}  // namespace d2azer
