/*
 * Holds the language tables to the promises their readers lean on: sizes, order, freedom from
 * repeats, agreement between key lists and maps, and a sample of the stored words. The tables are
 * constants built at load, so the tests need no setup, share no changing state and may run in any
 * order. Lists and map keys are copied into ordered sets, where equal contents compare equal
 * whatever order they came in. Checked access with at() throws on a missing key and so fails the
 * test. Several tests lean on one another: a count in one and a key comparison in another together
 * pin down a table's exact contents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "pev/tables/lang_tables.h"

namespace {

using pev::StringList;
using pev::StringMap;

// A set drops repeats, so a set smaller than its list shows that some entry occurs twice.
std::set<std::string> as_set(const StringList& list) { return std::set<std::string>(list.begin(), list.end()); }

std::set<std::string> keys(const StringMap& map) {
  std::set<std::string> out;
  for (const auto& row : map) out.insert(row.first);
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, because an empty one is found at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(LangTables, TagsAndModes) {
  const StringList tags = {pev::lang_en_us,     pev::lang_en_br,          pev::lang_en_in, pev::lang_ja_jp,
                           pev::lang_ko_kr,     pev::lang_zh_cmn_hans_cn, pev::lang_hi_in, pev::lang_my_mm,
                           pev::lang_bo_bod_cn, pev::lang_ug_cn};
  EXPECT_EQ(tags, (StringList{"en-US", "en-BR", "en-IN", "ja-JP", "ko-KR", "zh-cmn-Hans-CN", "hi-IN", "my-MM",
                              "bo-bod-CN", "ug-CN"}));
  // Tags are compared exactly: a different region or a different letter case is not a match.
  EXPECT_FALSE(pev::in_list(tags, "en-GB"));
  EXPECT_FALSE(pev::in_list(tags, "zh-cmn-hans-cn"));
  EXPECT_EQ(pev::basic_modes,
            (StringList{"phoneme", "word", "sentence", "chapter", "wordcheck", "sentencecheck", "wordspell"}));
  EXPECT_EQ(pev::advanced_modes,
            (StringList{"qa", "topic", "retell", "choice", "extchoice", "elective", "poem", "recite", "freedom"}));
  // Near misses of real modes: one with a suffix, one with a capital, and the empty string.
  for (const char* mode : {"sentence_kids", "Word", ""}) {
    EXPECT_FALSE(pev::in_list(pev::basic_modes, mode)) << mode;
    EXPECT_FALSE(pev::in_list(pev::advanced_modes, mode)) << mode;
  }
}

TEST(LangTables, PhoneInventories) {
  EXPECT_EQ(pev::en_vowels.size(), 20u);
  EXPECT_EQ(pev::en_consonants.size(), 28u);
  EXPECT_EQ(pev::en_phones.size(), 48u);
  // The phone list is the union of vowels and consonants, without repeats.
  std::set<std::string> both = as_set(pev::en_vowels);
  // insert reports false for a phone already in the set, so a consonant that is also a vowel, or
  // is listed twice, fails here under its own name.
  for (const auto& c : pev::en_consonants) EXPECT_TRUE(both.insert(c).second) << c;
  EXPECT_EQ(as_set(pev::en_phones), both);
  EXPECT_EQ(as_set(pev::en_phones).size(), 48u);
  // Alphabetical, then dr, dz, ur.
  StringList head(pev::en_phones.begin(), pev::en_phones.end() - 3);
  EXPECT_TRUE(std::is_sorted(head.begin(), head.end()));
  EXPECT_EQ(StringList(pev::en_phones.end() - 3, pev::en_phones.end()), (StringList{"dr", "dz", "ur"}));
  EXPECT_EQ(pev::en_plosives, (StringList{"p", "b", "t", "d", "k", "g"}));
  for (const auto& p : pev::en_plosives) EXPECT_TRUE(pev::in_list(pev::en_consonants, p)) << p;
  // The consonants that choose the sound of a clitic "'s".
  for (const StringList* list : {&pev::en_sibilants, &pev::en_voiceless}) {
    EXPECT_EQ(as_set(*list).size(), list->size());
    for (const auto& p : *list) EXPECT_TRUE(pev::in_list(pev::en_consonants, p)) << p;
  }
  // Any of these in en_voiceless would give a following "'s" the sound "s" where "z" is due.
  for (const char* voiced : {"b", "d", "g", "v", "dh", "m", "n", "ng", "l", "r"}) {
    EXPECT_FALSE(pev::in_list(pev::en_voiceless, voiced)) << voiced;
  }
}

TEST(LangTables, PhoneToNotationMapsCoverThePhoneSet) {
  for (const StringMap* map : {&pev::phone_to_cmu, &pev::phone_to_kk, &pev::phone_to_ipa88}) {
    // Equality works both ways: any phone of the inventory can be looked up with checked access,
    // and no row exists for a phone outside it.
    EXPECT_EQ(keys(*map), as_set(pev::en_phones));
    for (const auto& row : *map) {
      // Values are cut at each "|", so a bar at either end or two in a row would yield an empty
      // alternative, that is, a phone written as nothing.
      EXPECT_FALSE(row.second.empty()) << row.first;
      EXPECT_NE(row.second.front(), '|') << row.first;
      EXPECT_NE(row.second.back(), '|') << row.first;
      EXPECT_EQ(row.second.find("||"), std::string::npos) << row.first;
    }
  }
  for (const auto& row : pev::phone_to_cmu) EXPECT_EQ(row.first, row.second);
  EXPECT_EQ(as_set(pev::notation_walk_order), as_set(pev::en_phones));
  // Equal sets and a length of 48 together make the walk a reordering of en_phones, with no phone
  // skipped or met twice.
  EXPECT_EQ(pev::notation_walk_order.size(), 48u);
  // The walk meets ao before oo, both written with the same KK symbol.
  const auto ao = std::find(pev::notation_walk_order.begin(), pev::notation_walk_order.end(), "ao");
  const auto oo = std::find(pev::notation_walk_order.begin(), pev::notation_walk_order.end(), "oo");
  // Both searches succeed because the set comparison above already holds; a missing "oo" would
  // otherwise give the end position and pass unnoticed. Since the two share a KK symbol, a walk
  // that stops at the first match settles on ao.
  EXPECT_LT(ao, oo);
  EXPECT_EQ(pev::phone_to_kk.at("ao"), pev::phone_to_kk.at("oo"));
}

TEST(LangTables, NotationWritingUsesThePreferredSymbol) {
  const struct {
    const StringMap* map;
    const char* phone;
    const char* first;
    StringList alternatives;
  } cases[] = {
      {&pev::phone_to_kk, "ow", "o", {"o", "oʊ"}},        {&pev::phone_to_kk, "aw", "aʊ", {"aʊ", "ɑʊ"}},
      {&pev::phone_to_ipa88, "iy", "iː", {"iː", "i"}},    {&pev::phone_to_ipa88, "uw", "uː", {"uː", "u"}},
      {&pev::phone_to_kk, "g", "\xC9\xA1", {"\xC9\xA1"}},  // U+0261, not the ASCII letter
      {&pev::phone_to_ipa88, "er", "ɜː", {"ɜː"}},         {&pev::phone_to_kk, "tr", "tr", {"tr"}},
  };
  for (const auto& c : cases) {
    // Order matters as well as content, since the front alternative is the preferred one: the KK
    // value for ow is cut into "o" and then "oʊ".
    const auto alts = pev::value_alternatives(c.map->at(c.phone));
    EXPECT_EQ(alts, c.alternatives) << c.phone;
    EXPECT_EQ(alts.front(), c.first) << c.phone;
  }
}

TEST(LangTables, NotationSymbolsReadBackToPhones) {
  EXPECT_EQ(pev::notation_symbols.size(), 74u);
  EXPECT_EQ(as_set(pev::notation_symbols), keys(pev::notation_to_phone));
  EXPECT_EQ(as_set(pev::notation_symbols).size(), 74u);
  for (const auto& row : pev::notation_to_phone) EXPECT_TRUE(pev::in_list(pev::en_phones, row.second)) << row.first;

  // Accepted spellings include plain keyboard characters such as "g", "3" and the colon.
  // Look-alikes are not always interchangeable: "ɔ" reads as ao, while the similar "כ" reads as
  // oo.
  const struct {
    const char* symbol;
    const char* phone;
  } cases[] = {{"e", "eh"}, {"ɔ", "ao"},  {"כ", "oo"},  {"ɒ", "oo"},  {"ɡ", "g"},
               {"g", "g"},  {"ɑ:", "aa"}, {"ɜː", "er"}, {"ɜ:", "er"}, {"3", "er"},
               {"ɚ", "er"}, {"ei", "ey"}, {"a", "aa"},  {"tʃ", "ch"}, {"dʒ", "jh"}};
  for (const auto& c : cases) EXPECT_EQ(pev::notation_to_phone.at(c.symbol), c.phone) << c.symbol;
  EXPECT_EQ(pev::notation_to_phone.count("ɑː"), 0u);  // U+02D0 long mark: only the ASCII colon form is a key

  // Every IPA88 symbol (long marks written with a colon) reads back to its own phone.
  for (const auto& row : pev::phone_to_ipa88) {
    for (const auto& symbol : pev::value_alternatives(row.second)) {
      // "ɜː" is a key with its long mark and is looked up as it stands. Other symbols are keys
      // only in colon form, so "iː" becomes "i:" first.
      const std::string key = symbol == "ɜː" ? symbol : replace_all(symbol, "ː", ":");
      // ASSERT leaves the test here with the symbol in the message, before at() could throw
      // without naming it.
      ASSERT_EQ(pev::notation_to_phone.count(key), 1u) << symbol;
      EXPECT_EQ(pev::notation_to_phone.at(key), row.first) << symbol;
    }
  }
  // KK symbols read back to their phone, except the two shared or ambiguous ones.
  for (const auto& row : pev::phone_to_kk) {
    for (const auto& symbol : pev::value_alternatives(row.second)) {
      ASSERT_EQ(pev::notation_to_phone.count(symbol), 1u) << symbol;
      const std::string back = pev::notation_to_phone.at(symbol);
      // The symbol of oo is also that of ao, and reading settles on ao. What is written for ey
      // reads back as eh, the phone that plain "e" stands for above. For these two phones, writing
      // in KK and reading back does not return the starting phone.
      if (row.first == "oo") {
        EXPECT_EQ(back, "ao");
      } else if (row.first == "ey") {
        EXPECT_EQ(back, "eh");
      } else {
        EXPECT_EQ(back, row.first) << symbol;
      }
    }
  }
  // 26 capitals and five small letters. "g" is among them although it is also a key of
  // notation_to_phone, so the two lists overlap.
  EXPECT_EQ(pev::non_notation_letters.size(), 31u);
  EXPECT_EQ(pev::non_notation_letters.front(), "A");
  EXPECT_EQ(StringList(pev::non_notation_letters.end() - 5, pev::non_notation_letters.end()),
            (StringList{"c", "g", "q", "x", "y"}));
}

TEST(LangTables, Contractions) {
  const pev::StringPairList expected = {{"'s", " z"},   {"'t", " t"}, {"'ve", " v"}, {"'ll", " l"},
                                        {"'re", " aa"}, {"'d", " d"}, {"'m", " m"}};
  // List comparison includes order, which matters because words refer to a row by position: a row
  // inserted in the middle would shift the later ones.
  EXPECT_EQ(pev::contractions, expected);
  // substr(1) drops the leading blank, and the rest must be exactly one phone: " aa" leaves "aa".
  for (const auto& row : pev::contractions) EXPECT_TRUE(pev::in_list(pev::en_phones, row.second.substr(1)));
}

TEST(LangTables, KeyListsHoldExactlyTheirMapKeys) {
  const struct {
    const char* name;
    const StringList* list;
    const StringMap* map;
    size_t size;
  } cases[] = {
      {"unit", &pev::unit_symbols, &pev::unit_words, 79},
      {"roman", &pev::roman_numerals, &pev::roman_numeral_words, 20},
      {"ordinal", &pev::ordinal_keys, &pev::ordinal_words, 29},
      {"ordinal large", &pev::ordinal_keys_large, &pev::ordinal_words_large, 32},
      {"month abbreviation", &pev::month_abbreviations, &pev::month_abbreviation_words, 22},
      {"month day", &pev::month_day_keys, &pev::month_day_words, 62},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.list->size(), c.size) << c.name;
    EXPECT_EQ(as_set(*c.list).size(), c.size) << c.name;
    // With this equality, finding a key in the list guarantees that at() on the map will not
    // throw. A row added to one side needs its partner on the other, and the size above changed.
    EXPECT_EQ(as_set(*c.list), keys(*c.map)) << c.name;
  }
  EXPECT_EQ(pev::cardinal_words.size(), 37u);
  // The loop at the end of UnitRows asks for "10" to "90" and "100", which makes ten keys, so this
  // count leaves room for no others.
  EXPECT_EQ(pev::decade_words.size(), 10u);
  EXPECT_EQ(pev::currency_symbols, (StringList{"$", "£", "€", "¥", "＄", "￥", "￡"}));
  // Being a unit symbol gives each sign a reading, because unit_symbols matches the keys of
  // unit_words.
  for (const auto& sign : pev::currency_symbols) EXPECT_TRUE(pev::in_list(pev::unit_symbols, sign)) << sign;
}

TEST(LangTables, NoTableHoldsAnEmptyString) {
  // Only tables named in these two loops are covered, so a new one has to be added by hand.
  for (const StringList* list :
       {&pev::en_vowels, &pev::en_phones, &pev::notation_symbols, &pev::unit_symbols, &pev::roman_numerals,
        &pev::month_names, &pev::month_day_keys, &pev::ordinal_keys_large, &pev::month_short_names}) {
    for (const auto& s : *list) EXPECT_FALSE(s.empty());
  }
  for (const StringMap* map : {&pev::unit_words, &pev::cardinal_words, &pev::ordinal_words_large, &pev::month_day_words,
                               &pev::roman_numeral_words, &pev::notation_to_phone}) {
    for (const auto& row : *map) {
      EXPECT_FALSE(row.first.empty());
      EXPECT_FALSE(row.second.empty()) << row.first;
    }
  }
}

TEST(LangTables, NumberAndDateWords) {
  const struct {
    const StringMap* map;
    const char* key;
    const char* value;
  } cases[] = {
      {&pev::cardinal_words, "40", "forty"},
      {&pev::cardinal_words, ".", "point"},
      {&pev::cardinal_words, "1000000000", "one billion"},
      {&pev::ordinal_words, "40", "fortieth"},
      {&pev::ordinal_words, "12", "twelfth"},
      {&pev::ordinal_words_large, "1000000", "millionth"},
      {&pev::decade_words, "40", "forties"},
      {&pev::decade_words, "100", "hundreds"},
      {&pev::month_day_words, "21st", "twenty first"},
      {&pev::month_day_words, "23", "twenty third"},
      {&pev::month_abbreviation_words, "Sept.", "september"},
      {&pev::month_abbreviation_words, "sept.", "september"},
      {&pev::roman_numeral_words, "IV", "the fourth | four | i v"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.map->at(c.key), c.value) << c.key;
  // A day reads the same with or without its suffix.
  for (int day = 1; day <= 31; ++day) {
    const std::string plain = std::to_string(day);
    const auto with_suffix = std::find_if(pev::month_day_keys.begin(), pev::month_day_keys.end(), [&](const auto& k) {
      // The length test keeps other days out: for day 1 it accepts "1st" but neither "11" nor
      // "10th", which also begin with "1".
      return k.size() == plain.size() + 2 && k.compare(0, plain.size(), plain) == 0;
    });
    ASSERT_NE(with_suffix, pev::month_day_keys.end()) << day;
    EXPECT_EQ(pev::month_day_words.at(*with_suffix), pev::month_day_words.at(plain)) << day;
    // Up to 20 the day words repeat the ordinal words, so a new wording in one table needs the
    // same change in the other.
    if (day <= 20) {
      EXPECT_EQ(pev::month_day_words.at(plain), pev::ordinal_words.at(plain)) << day;
    }
  }
  EXPECT_EQ(pev::roman_numeral_words.at("Ⅳ"), pev::roman_numeral_words.at("IV"));
  EXPECT_EQ(pev::roman_numeral_words.count("iv"), 0u);
  EXPECT_EQ(pev::month_names.size(), 44u);
  for (const auto& m : pev::month_abbreviations) EXPECT_TRUE(pev::in_list(pev::month_names, m)) << m;
  for (const StringList* list : {&pev::month_short_names, &pev::month_abbreviations, &pev::month_names}) {
    // No other English month name contains "ay", so these two letters are enough to find May.
    for (const auto& m : *list) EXPECT_EQ(m.find("ay"), std::string::npos) << m;  // no May in any form
  }
  EXPECT_FALSE(pev::in_list(pev::month_abbreviations, "Sep."));
}

TEST(LangTables, UnitRows) {
  EXPECT_EQ(pev::unit_words.at("um"), "micron-microns|u m-u m");  // first row wins
  // Blanks around the bars and at the end of a value are part of the stored text. Trimming a row,
  // here or in "℃" below, changes what readers receive and fails the test.
  EXPECT_EQ(pev::unit_words.at("μm"), "micrometer-micrometers | microns-microns| u m-u m");
  EXPECT_EQ(pev::unit_words.at("℃").back(), ' ');
  EXPECT_NE(pev::unit_words.at("°c").back(), ' ');
  EXPECT_EQ(pev::unit_words.at("kb"), "kilobyte-kilobytes | k b-k b");
  // Every reading alternative has a singular and a plural form.
  for (const auto& row : pev::unit_words) {
    for (const auto& alt : pev::value_alternatives(row.second)) {
      // The hyphen separates singular from plural, so "kilobyte-kilobytes | k b-k b" passes with
      // one in each of its two alternatives.
      EXPECT_NE(alt.find('-'), std::string::npos) << row.first << ": " << alt;
    }
  }
  // Every decade the unit reader can form has its word.
  for (int n = 1000; n <= 5000; n += 10) {
    // The last two digits choose the word: 1980 gives "80", and 2010 gives "10". A full century
    // leaves 0, which is no key, so 1900 uses "100", read as "hundreds".
    const std::string key = n % 100 == 0 ? "100" : std::to_string(n % 100);
    EXPECT_EQ(pev::decade_words.count(key), 1u) << n;
  }
}

}  // namespace
