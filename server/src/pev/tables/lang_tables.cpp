/*
 * Holds the fixed language data of the reader: phone sets and their notations, unit, number, month
 * and abbreviation words, signs and mode names, with two small lookup helpers. Larger tables start
 * as ordered rows of literals; make_map turns rows into a hash map for lookup, and keys_of turns
 * the same rows into a list that keeps their order, which a hash map does not. The constants are
 * built at start-up in the order they are defined here, so rows and source lists must stand above
 * whatever is made from them. Code in another source file that reads them during its own static
 * initialisation may find them still empty. Several map values pack alternatives separated by a
 * bar, which value_alternatives takes apart.
 */
#include "pev/tables/lang_tables.h"

#include <utility>
#include <vector>

namespace pev {
namespace {

using Rows = std::vector<std::pair<const char*, const char*>>;

// The rows of `first` followed by `more`.
Rows rows_plus(const Rows& first, const Rows& more) {
  // Works on a copy, so the base rows stay as they are for the tables built from them alone.
  Rows all = first;
  // The base rows go in front, so if an added row repeated one of their keys, make_map would keep
  // the base row's words.
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// Fills a map from rows in order; the first row of a repeated key wins.
StringMap make_map(const Rows& rows) {
  StringMap map;
  // Comes before reserve because reserve works out the bucket count from the load factor: at 1.0,
  // 29 rows get at least 29 buckets, and filling the map causes no rehash.
  map.max_load_factor(1.0f);
  map.reserve(rows.size());
  // emplace leaves an existing key alone, which is what makes the first row win. In kUnitRows "um"
  // appears twice, so it reads "micron-microns" and the later micrometer row has no effect; an
  // assignment through operator[] would turn that round.
  for (const auto& row : rows) map.emplace(row.first, row.second);
  return map;
}

// Lists the keys in row order, each once, so the result has the same keys as make_map gives for
// the same rows. Every new key is compared with all those kept so far, which is quadratic and
// meant for tables of this size, built once.
StringList keys_of(const Rows& rows) {
  StringList keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) {
    bool seen = false;
    // k is a std::string, so this compares the text; comparing the row pointers themselves would
    // miss equal keys held in separate literals.
    for (const auto& k : keys) seen = seen || k == row.first;
    if (!seen) keys.emplace_back(row.first);
  }
  return keys;
}

// Rows shared by several tables.
const Rows kOrdinalRows = {
    {"0", "zeroth"},      {"1", "first"},      {"2", "second"},       {"3", "third"},       {"4", "fourth"},
    {"5", "fifth"},       {"6", "sixth"},      {"7", "seventh"},      {"8", "eighth"},      {"9", "ninth"},
    {"10", "tenth"},      {"11", "eleventh"},  {"12", "twelfth"},     {"13", "thirteenth"}, {"14", "fourteenth"},
    {"15", "fifteenth"},  {"16", "sixteenth"}, {"17", "seventeenth"}, {"18", "eighteenth"}, {"19", "nineteenth"},
    {"20", "twentieth"},  {"30", "thirtieth"}, {"40", "fortieth"},    {"50", "fiftieth"},   {"60", "sixtieth"},
    {"70", "seventieth"}, {"80", "eightieth"}, {"90", "ninetieth"},   {"100", "hundredth"},
};

// The ordinals above with those of the scale words.
const Rows kOrdinalLargeRows = rows_plus(kOrdinalRows, {
                                                           {"1000", "thousandth"},
                                                           {"1000000", "millionth"},
                                                           {"1000000000", "billionth"},
                                                       });

// The one-character numerals and the spellings in Latin letters are different bytes, so each needs
// its own row. Alternatives run from the ordinal to the others; I, V and X put the letter before
// the cardinal, the longer numerals put the cardinal before the letters. The bars have blanks
// around them that value_alternatives does not remove: "the first | i | one" gives "the first ", "
// i " and " one".
const Rows kRomanRows = {
    {"Ⅰ", "the first | i | one"},           {"Ⅱ", "the second | two | i i"},
    {"Ⅲ", "the third | three | i i i"},     {"Ⅳ", "the fourth | four | i v"},
    {"Ⅴ", "the fifth | v | five"},          {"Ⅵ", "the sixth | six | v i"},
    {"Ⅶ", "the seventh | seven | v i i"},   {"Ⅷ", "the eighth | eight | v i i i"},
    {"Ⅸ", "the ninth | nine | i x"},        {"Ⅹ", "the tenth | x | ten"},
    {"I", "the first | i | one"},           {"II", "the second | two | i i"},
    {"III", "the third | three | i i i"},   {"IV", "the fourth | four | i v"},
    {"V", "the fifth | v | five"},          {"VI", "the sixth | six | v i"},
    {"VII", "the seventh | seven | v i i"}, {"VIII", "the eighth | eight | v i i i"},
    {"IX", "the ninth | nine | i x"},       {"X", "the tenth | x | ten"},
};

// The dot is part of the key and case counts, so "Jan." and "jan." each have a row while "Jan" and
// "JAN." find nothing. September is only there as "Sept.", and May has no row.
const Rows kMonthAbbreviationRows = {
    {"Jan.", "january"},  {"Feb.", "february"}, {"Mar.", "march"},      {"Apr.", "april"},      {"Jun.", "june"},
    {"Jul.", "july"},     {"Aug.", "august"},   {"Sept.", "september"}, {"Oct.", "october"},    {"Nov.", "november"},
    {"Dec.", "december"}, {"jan.", "january"},  {"feb.", "february"},   {"mar.", "march"},      {"apr.", "april"},
    {"jun.", "june"},     {"jul.", "july"},     {"aug.", "august"},     {"sept.", "september"}, {"oct.", "october"},
    {"nov.", "november"}, {"dec.", "december"},
};

// Every day from 1 to 31 stands here twice, with its suffix and as a bare number, so a day needs
// no composing: "21" and "21st" both give "twenty first". The bare keys give ordinals, so this
// table suits a number only once it is known to be a day; cardinal_words gives "five" for the same
// "5".
const Rows kMonthDayRows = {
    {"1st", "first"},
    {"2nd", "second"},
    {"3rd", "third"},
    {"4th", "fourth"},
    {"5th", "fifth"},
    {"6th", "sixth"},
    {"7th", "seventh"},
    {"8th", "eighth"},
    {"9th", "ninth"},
    {"10th", "tenth"},
    {"11th", "eleventh"},
    {"12th", "twelfth"},
    {"13th", "thirteenth"},
    {"14th", "fourteenth"},
    {"15th", "fifteenth"},
    {"16th", "sixteenth"},
    {"17th", "seventeenth"},
    {"18th", "eighteenth"},
    {"19th", "nineteenth"},
    {"20th", "twentieth"},
    {"21st", "twenty first"},
    {"22nd", "twenty second"},
    {"23rd", "twenty third"},
    {"24th", "twenty fourth"},
    {"25th", "twenty fifth"},
    {"26th", "twenty sixth"},
    {"27th", "twenty seventh"},
    {"28th", "twenty eighth"},
    {"29th", "twenty ninth"},
    {"30th", "thirtieth"},
    {"31st", "thirty first"},
    {"1", "first"},
    {"2", "second"},
    {"3", "third"},
    {"4", "fourth"},
    {"5", "fifth"},
    {"6", "sixth"},
    {"7", "seventh"},
    {"8", "eighth"},
    {"9", "ninth"},
    {"10", "tenth"},
    {"11", "eleventh"},
    {"12", "twelfth"},
    {"13", "thirteenth"},
    {"14", "fourteenth"},
    {"15", "fifteenth"},
    {"16", "sixteenth"},
    {"17", "seventeenth"},
    {"18", "eighteenth"},
    {"19", "nineteenth"},
    {"20", "twentieth"},
    {"21", "twenty first"},
    {"22", "twenty second"},
    {"23", "twenty third"},
    {"24", "twenty fourth"},
    {"25", "twenty fifth"},
    {"26", "twenty sixth"},
    {"27", "twenty seventh"},
    {"28", "twenty eighth"},
    {"29", "twenty ninth"},
    {"30", "thirtieth"},
    {"31", "thirty first"},
};

// Rows of notation_to_phone, in insertion order.
const Rows kNotationRows = {
    {"i", "iy"},  {"ɑ:", "aa"}, {"ɒ", "oo"},  {"æ", "ae"},  {"ɜː", "er"}, {"i:", "iy"}, {"aɪ", "ay"}, {"aʊ", "aw"},
    {"ɑʊ", "aw"}, {"b", "b"},   {"ɔ:", "ao"}, {"ɔɪ", "oy"}, {"d", "d"},   {"ð", "dh"},  {"dr", "dr"}, {"dz", "dz"},
    {"dʒ", "jh"}, {"e", "eh"},  {"ə", "ax"},  {"eə", "ar"}, {"eɪ", "ey"}, {"əʊ", "ow"}, {"ɛ", "eh"},  {"ɝ", "er"},
    {"ɚ", "er"},  {"ɛr", "ar"}, {"f", "f"},   {"ɡ", "g"},   {"ɜ:", "er"}, {"h", "hh"},  {"ɪ", "ih"},  {"ɪə", "ir"},
    {"ɪr", "ir"}, {"j", "y"},   {"k", "k"},   {"l", "l"},   {"m", "m"},   {"n", "n"},   {"ŋ", "ng"},  {"o", "ow"},
    {"oʊ", "ow"}, {"p", "p"},   {"r", "r"},   {"s", "s"},   {"ʃ", "sh"},  {"t", "t"},   {"tr", "tr"}, {"ts", "ts"},
    {"tʃ", "ch"}, {"u:", "uw"}, {"ʊ", "uh"},  {"ʊə", "ur"}, {"ʊr", "ur"}, {"v", "v"},   {"ʌ", "ah"},  {"w", "w"},
    {"z", "z"},   {"ʒ", "zh"},  {"θ", "th"},  {"ɑ", "aa"},  {"ɔ", "ao"},  {"ɜ", "er"},  {"u", "uw"},  {"g", "g"},
    {"כ", "oo"},  {"ei", "ey"}, {"ai", "ay"}, {"ɔi", "oy"}, {"iə", "ir"}, {"3", "er"},  {"uə", "ur"}, {"əu", "ow"},
    {"au", "aw"}, {"a", "aa"},
};

// Rows of unit_words, in insertion order (two keys repeat; the first wins).
const Rows kUnitRows = {
    {"$", "dollar-dollars"},
    {"£", "pound-pounds"},
    {"￡", "pound-pounds"},
    {"%", "percent-percent"},
    {"℃", "degree centigrade-degrees centigrade | degrees celsius-degrees celsius "},
    {"℉", "degree fahrenheit-degrees fahrenheit | fahrenheit degree-fahrenheit degrees "},
    {"°F", "degree fahrenheit-degrees fahrenheit | fahrenheit degree-fahrenheit degrees "},
    {"h", "hour-hours|h -h"},
    {"min", "minute-minutes|min - min"},
    {"s", "second-seconds|s- s"},
    {"km", "kilometer-kilometers| k m-k m"},
    {"m", "meter-meters|m -m"},
    {"dm", "decimeter-decimeters|d m-d m"},
    {"cm", "centimeter-centimeters| c m-c m"},
    {"mm", "millimeter-millimeters|m m-m m"},
    {"um", "micron-microns|u m-u m"},
    {"nm", "nano-nanos| n m-n m"},
    {"°", "degree-degrees"},
    {"hz", "hertz-hertz"},
    {"db", "decibel-decibels"},
    {"lb", "pound-pounds|l b-l b"},
    {"g/m3", "gram per cubic meter-grams per cubic meter"},
    {"g/m", "gram per meter-grams per meter"},
    {"€", "euro-euros"},
    {"¥", "yuan-yuan"},
    {"t", "ton-tons| t-t"},
    {"kg", "kilogram-kilograms| k g-k g"},
    {"g", "gram-grams|g-g"},
    {"mg", "milligram-milligrams|m g-m g"},
    {"￥", "yuan-yuan"},
    {"°c", "degree centigrade-degrees centigrade | degrees celsius-degrees celsius"},
    {"°f", "degree fahrenheit-degrees fahrenheit | fahrenheit degree-fahrenheit degrees "},
    {"㎏", "kilogram-kilograms| k g-k g"},
    {"＄", "dollar-dollars"},
    {"yr", "year-years | y r-y r"},
    {"d", "day-days|d - d"},
    {"ms", "millisecond-milliseconds|m s-m s"},
    {"μs", "microsecond-microseconds| u s- u s"},
    {"us", "microsecond-microseconds| u s- u s"},
    {"um", "micrometer-micrometers | microns-microns| u m-u m"},
    {"μm", "micrometer-micrometers | microns-microns| u m-u m"},
    {"mi", "mile-miles|m i- m i"},
    {"in", "inch-inches| i n-i n"},
    {"ft", "foot-feet| f t-f t"},
    {"yd", "yard-yards| y d-y d"},
    {"μg", "microgram-micrograms|u g-u g"},
    {"ug", "microgram-micrograms|u g-u g"},
    {"oz", "ounce-ounces|o z-o z"},
    {"k", "kelvin-kelvin|k - k"},
    {"hz", "hertz-hertz"},
    {"khz", "kilohertz-kilohertz"},
    {"mhz", "megahertz-megahertz"},
    {"w", "watt-watts"},
    {"kw", "kilowatt-kilowatts"},
    {"v", "volt-volts"},
    {"a", "ampere-amperes"},
    {"l", "liters-liters | litres-litres"},
    {"ml", "milliliters-milliliters | millilitres-millilitres"},
    {"qt", "quart-quart"},
    {"gal", "gallons-gallons"},
    {"cm2", "square centimeters-square centimeters"},
    {"m2", "square meters-square meters"},
    {"km2", "square kilometers-square kilometers"},
    {"m3", "cubic meter-cubic meter"},
    {"ha", "hectare-hectares"},
    {"km/h", "kilometer per hour-kilometers per hour"},
    {"m/s", "meter per second-meters per second"},
    {"mph", "miles per hour-miles per hour"},
    {"rpm", "revolution per minute-revolutions per minute"},
    {"mol/l", "mole per liter-moles per liter"},
    {"g/cm3", "gram per cubic centimeter-grams per cubic centimeter"},
    // A kilobyte is read as such; no "hundred" in front of it.
    {"kb", "kilobyte-kilobytes | k b-k b"},
    {"mb", "megabyte-megabytes| m b-m b"},
    {"gb", "gigabyte-gigabytes | g b-g b"},
    {"pa", "pascal-pascal|pa-pa |p a-p a"},
    {"kpa", "kilopascal-kilopascal|k p a-k p a"},
    {"mpa", "megapascal-megapascal|m p a-m p a"},
    {"usd", "dollar-dollars"},
    {"cny", "yuan-yuan"},
    {"mol", "mole-moles"},
    // The cent sign after an amount ("50¢").
    {"¢", "cent-cents"},
};

}  // namespace

// The tags differ in their number of parts: "ja-JP" has two and "zh-cmn-Hans-CN" four, so the
// region cannot be taken from a fixed position. in_list and plain string comparison both need the
// exact case.
const std::string lang_en_us = "en-US";
const std::string lang_en_br = "en-BR";
const std::string lang_en_in = "en-IN";
const std::string lang_ja_jp = "ja-JP";
const std::string lang_ko_kr = "ko-KR";
const std::string lang_zh_cmn_hans_cn = "zh-cmn-Hans-CN";
const std::string lang_hi_in = "hi-IN";
const std::string lang_my_mm = "my-MM";
const std::string lang_bo_bod_cn = "bo-bod-CN";
const std::string lang_ug_cn = "ug-CN";

// No name is in both mode lists, so a mode found in one is not in the other. in_list matches whole
// names: "word" does not match "wordcheck".
const StringList basic_modes = {"phoneme", "word", "sentence", "chapter", "wordcheck", "sentencecheck", "wordspell"};
const StringList advanced_modes = {"qa",       "topic", "retell", "choice", "extchoice",
                                   "elective", "poem",  "recite", "freedom"};

// The vowels and the consonants below split en_phones into two sets without overlap, 20 and 28 of
// its 48 phones. A new phone belongs in en_phones and in exactly one of the two, and also needs a
// row in phone_to_kk and phone_to_ipa88 and a place in notation_walk_order, all of which now cover
// the same 48.
const StringList en_vowels = {"aa", "ae", "ah", "ao", "ar", "aw", "ax", "ay", "eh", "er",
                              "ey", "ih", "ir", "iy", "oo", "ow", "oy", "uh", "ur", "uw"};
const StringList en_consonants = {"b", "d", "g", "v", "z", "dh", "zh", "jh", "m",  "n",  "ng", "l",  "r",  "y",
                                  "w", "p", "t", "k", "f", "s",  "th", "sh", "ch", "hh", "tr", "ts", "dr", "dz"};
const StringList en_phones = {"aa", "ae", "ah", "ao", "ar", "aw", "ax", "ay", "b",  "ch", "d",  "dh",
                              "eh", "er", "ey", "f",  "g",  "hh", "ih", "ir", "iy", "jh", "k",  "l",
                              "m",  "n",  "ng", "oo", "ow", "oy", "p",  "r",  "s",  "sh", "t",  "th",
                              "tr", "ts", "uh", "uw", "v",  "w",  "y",  "z",  "zh", "dr", "dz", "ur"};
// This and the next two lists are subsets of en_consonants and overlap: "t" is a plosive and
// voiceless, "s" a sibilant and voiceless, "ch" likewise. Test each property separately instead of
// treating them as exclusive classes.
const StringList en_plosives = {"p", "b", "t", "d", "k", "g"};
const StringList en_sibilants = {"s", "z", "sh", "zh", "ch", "jh", "ts", "dz"};
const StringList en_voiceless = {"p", "t", "k", "f", "th", "s", "sh", "ch", "ts", "hh"};

// The internal phones are their own CMU symbols.
const StringMap phone_to_cmu = [] {
  Rows rows;
  // The rows borrow pointers into the strings of en_phones, which must therefore be built first
  // and outlive the rows; make_map copies the text into the map's own strings.
  for (const std::string& phone : en_phones) rows.emplace_back(phone.c_str(), phone.c_str());
  return make_map(rows);
}();

// A bar separates two accepted spellings: "ow" has "o" and "oʊ", so a value has to go through
// value_alternatives before it is compared with a symbol. The table cannot simply be turned round,
// since "ao" and "oo" are both written "ɔ".
const StringMap phone_to_kk = make_map({
    {"iy", "i"},  {"ih", "ɪ"},  {"eh", "ɛ"},    {"ae", "æ"},     {"aa", "ɑ"},  {"ao", "ɔ"},  {"oo", "ɔ"},  {"uw", "u"},
    {"uh", "ʊ"},  {"ah", "ʌ"},  {"ax", "ə"},    {"ey", "e"},     {"ay", "aɪ"}, {"oy", "ɔɪ"}, {"ir", "ɪr"}, {"er", "ɝ"},
    {"ar", "ɛr"}, {"ur", "ʊr"}, {"ow", "o|oʊ"}, {"aw", "aʊ|ɑʊ"}, {"b", "b"},   {"d", "d"},   {"g", "ɡ"},   {"v", "v"},
    {"z", "z"},   {"dh", "ð"},  {"zh", "ʒ"},    {"jh", "dʒ"},    {"m", "m"},   {"n", "n"},   {"ng", "ŋ"},  {"l", "l"},
    {"r", "r"},   {"y", "j"},   {"w", "w"},     {"p", "p"},      {"t", "t"},   {"k", "k"},   {"f", "f"},   {"s", "s"},
    {"th", "θ"},  {"sh", "ʃ"},  {"ch", "tʃ"},   {"hh", "h"},     {"tr", "tr"}, {"ts", "ts"}, {"dr", "dr"}, {"dz", "dz"},
});

// Here "ao" and "oo" have different symbols, unlike in phone_to_kk, and the values with two
// spellings are those of "iy" and "uw". The long vowels use the length mark "ː", which is not the
// same character as a colon, so the two do not compare equal.
const StringMap phone_to_ipa88 = make_map({
    {"iy", "iː|i"}, {"ih", "ɪ"},  {"eh", "e"},  {"ae", "æ"},  {"aa", "ɑː"}, {"ao", "ɔː"}, {"oo", "ɒ"},  {"uw", "uː|u"},
    {"uh", "ʊ"},    {"ah", "ʌ"},  {"ax", "ə"},  {"ey", "eɪ"}, {"ay", "aɪ"}, {"oy", "ɔɪ"}, {"ir", "ɪə"}, {"er", "ɜː"},
    {"ar", "eə"},   {"ur", "ʊə"}, {"ow", "əʊ"}, {"aw", "aʊ"}, {"b", "b"},   {"d", "d"},   {"g", "ɡ"},   {"v", "v"},
    {"z", "z"},     {"dh", "ð"},  {"zh", "ʒ"},  {"jh", "dʒ"}, {"m", "m"},   {"n", "n"},   {"ng", "ŋ"},  {"l", "l"},
    {"r", "r"},     {"y", "j"},   {"w", "w"},   {"p", "p"},   {"t", "t"},   {"k", "k"},   {"f", "f"},   {"s", "s"},
    {"th", "θ"},    {"sh", "ʃ"},  {"ch", "tʃ"}, {"hh", "h"},  {"tr", "tr"}, {"ts", "ts"}, {"dr", "dr"}, {"dz", "dz"},
});

// Names every phone of en_phones once in a fixed sequence, as walking a hash map promises none.
// The sequence matters where phones share a symbol: for "ɔ" in phone_to_kk, a walk that stops at
// the first match gets "ao", which stands before "oo" here. Sorting the list could change such a
// result.
const StringList notation_walk_order = {"k",  "ch", "dr", "ah", "ey", "hh", "th", "s",  "tr", "f",  "p",  "w",
                                        "ir", "v",  "ng", "t",  "ow", "y",  "n",  "ts", "zh", "dh", "z",  "l",
                                        "jh", "ae", "b",  "eh", "g",  "ur", "d",  "er", "sh", "r",  "ih", "ay",
                                        "uh", "ao", "ar", "ax", "iy", "aa", "oo", "m",  "oy", "uw", "dz", "aw"};

// Many symbols lead to one phone: "i", "i:" and others all give "iy". It is not the inverse of
// phone_to_kk, which writes "ey" as "e", while "e" here gives "eh".
const StringMap notation_to_phone = make_map(kNotationRows);
// Keeps the row order, which is not by length: "i" stands before "i:" and "e" before "eɪ". Taking
// the first symbol that begins a text would thus cut longer symbols short.
const StringList notation_symbols = keys_of(kNotationRows);
const StringList non_notation_letters = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P",
                                         "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "c", "g", "q", "x", "y"};

// Each value starts with a blank and is otherwise one entry of en_phones, so "'ll" gives " l".
// Keep the blank in new rows, as it separates the phone from whatever precedes it.
const StringPairList contractions = {{"'s", " z"},   {"'t", " t"}, {"'ve", " v"}, {"'ll", " l"},
                                     {"'re", " aa"}, {"'d", " d"}, {"'m", " m"}};

// Full-width signs are separate entries because signs are compared byte by byte. Each sign must
// also be in unit_symbols and unit_words: reverse_legal_currency_symbols turns "$5" into "5$", and
// find_unit then has to recognise the "$" at the end. The cent sign is not listed, so it is not
// moved from the front of a number, though "50¢" is still found as a unit.
const StringList currency_symbols = {"$", "£", "€", "¥", "＄", "￥", "￡"};
// find_unit walks this list and returns the first symbol that fits, so a unit missing here is not
// found even if it has words. A new unit needs an entry here and a row in kUnitRows; without the
// row reverse_white_list returns no readings. Letters are matched in the case written here, and
// written_as_unit deals with capitalised spellings on its own.
const StringList unit_symbols = {
    "$",   "＄",    "%",     "℉",  "°F", "℃",    "°c",  "£",   "￡",  "h",   "min", "s",   "km", "m",    "dm",  "cm",
    "mm",  "nm",    "°",     "db", "lb", "g/m3", "g/m", "€",   "¥",   "t",   "kg",  "g",   "mg", "￥",   "°f",  "㎏",
    "yr",  "d",     "ms",    "μs", "um", "μm",   "mi",  "in",  "ft",  "yd",  "μg",  "oz",  "k",  "hz",   "khz", "mhz",
    "w",   "kw",    "v",     "a",  "l",  "ml",   "qt",  "gal", "cm2", "m2",  "km2", "m3",  "ha", "km/h", "m/s", "mph",
    "rpm", "mol/l", "g/cm3", "kb", "mb", "gb",   "pa",  "kpa", "mpa", "usd", "cny", "mol", "us", "ug",   "¢"};
// Each value is a run of singular-plural pairs, split by form_list at the bars and then at the
// hyphens. Singular forms must land on even positions and plurals on odd ones, so a pair lacking a
// half would shift all later ones. "3kg" starts at position 1 of "kilogram-kilograms| k g-k g" and
// reads "three kilograms", then "three k g". A unit name containing a hyphen cannot be stored this
// way.
const StringMap unit_words = make_map(kUnitRows);
// plural_number_readings looks up the tens with at(), which throws on a missing key, so the rows
// from "10" to "90" must all stay. The "100" row serves add_decade_reading, which uses that key
// when the year ends in 00: "1900s" gives "nineteen hundreds".
const StringMap decade_words = make_map({{"10", "tens"},
                                         {"20", "twenties"},
                                         {"30", "thirties"},
                                         {"40", "forties"},
                                         {"50", "fifties"},
                                         {"60", "sixties"},
                                         {"70", "seventies"},
                                         {"80", "eighties"},
                                         {"90", "nineties"},
                                         {"100", "hundreds"}});

// The list supplies a stable order, the ten one-character numerals first and then "I" to "X" in
// letters; the map below supplies the words for the same twenty keys.
const StringList roman_numerals = keys_of(kRomanRows);
const StringMap roman_numeral_words = make_map(kRomanRows);

// Only building blocks are here: 0 to 20, the tens, powers of ten up to a billion and the decimal
// point. Other numbers must be put together by the caller. From "100" on, the values include their
// own count, "one hundred", so they cannot serve as a multiplier word: 200 would come out as "two
// one hundred".
const StringMap cardinal_words = make_map({
    {"0", "zero"},
    {"1", "one"},
    {"2", "two"},
    {"3", "three"},
    {"4", "four"},
    {"5", "five"},
    {"6", "six"},
    {"7", "seven"},
    {"8", "eight"},
    {"9", "nine"},
    {"10", "ten"},
    {"11", "eleven"},
    {"12", "twelve"},
    {"13", "thirteen"},
    {"14", "fourteen"},
    {"15", "fifteen"},
    {"16", "sixteen"},
    {"17", "seventeen"},
    {"18", "eighteen"},
    {"19", "nineteen"},
    {"20", "twenty"},
    {"30", "thirty"},
    {"40", "forty"},
    {"50", "fifty"},
    {"60", "sixty"},
    {"70", "seventy"},
    {"80", "eighty"},
    {"90", "ninety"},
    {"100", "one hundred"},
    {"1000", "one thousand"},
    {"10000", "ten thousand"},
    {"100000", "one hundred thousand"},
    {"1000000", "one million"},
    {"10000000", "ten million"},
    {"100000000", "one hundred million"},
    {"1000000000", "one billion"},
    {".", "point"},
});
// Ordinals stop at single words: "21" has no row here, unlike in month_day_words. "100" is
// "hundredth" without a leading "one", so it can follow a count, which the cardinal "one hundred"
// cannot.
const StringList ordinal_keys = keys_of(kOrdinalRows);
const StringMap ordinal_words = make_map(kOrdinalRows);
// Holds the 29 keys of ordinal_keys in the same order, then 1000, a million and a billion, because
// rows_plus appends the larger ones.
const StringList ordinal_keys_large = keys_of(kOrdinalLargeRows);
const StringMap ordinal_words_large = make_map(kOrdinalLargeRows);

// These have no dot and only a capital first letter, so they match neither the keys of
// month_abbreviations nor lower-case text.
const StringList month_short_names = {"Jan", "Feb", "Mar", "Apr", "Jun", "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
const StringList month_abbreviations = keys_of(kMonthAbbreviationRows);
const StringMap month_abbreviation_words = make_map(kMonthAbbreviationRows);
const StringList month_names = [] {
  // Starts from the 22 dotted abbreviations in both cases, then adds the 22 full names, so one
  // in_list call accepts "Jan.", "jan.", "January" and "january".
  StringList names = keys_of(kMonthAbbreviationRows);
  for (const char* n : {"January", "February", "March",     "April",   "June",     "July",    "August", "September",
                        "October", "November", "December",  "january", "february", "march",   "april",  "june",
                        "july",    "august",   "september", "october", "november", "december"})
    names.emplace_back(n);
  return names;
}();
const StringList month_day_keys = keys_of(kMonthDayRows);
const StringMap month_day_words = make_map(kMonthDayRows);

// Keys are lower case without the final dot, though inner dots stay: "e.g." has to be looked up as
// "e.g". Some keys, such as "no", are also ordinary words, so a hit alone does not prove that the
// text was an abbreviation.
const StringMap title_abbreviations =
    make_map({{"mr", "mister"},      {"mrs", "missus"},      {"dr", "doctor|drive"},     {"prof", "professor"},
              {"mt", "mount"},       {"st", "saint|street"}, {"capt", "captain"},        {"sgt", "sergeant"},
              {"lt", "lieutenant"},  {"col", "colonel"},     {"gen", "general"},         {"gov", "governor"},
              {"sen", "senator"},    {"rev", "reverend"},    {"hon", "honorable"},       {"fr", "father"},
              {"pres", "president"}, {"vs", "versus"},       {"e.g", "for example|e g"}, {"i.e", "that is|i e"},
              {"cf", "compare"},     {"viz", "namely"},      {"no", "number"},           {"nos", "numbers"}});
// "st" is in this table and in title_abbreviations with its alternatives in opposite order:
// "street" comes first here, "saint" there. Merging the two maps would lose one of the orders,
// since a key keeps only its first row.
const StringMap other_abbreviations = make_map({{"st", "street|saint"},
                                                {"ave", "avenue"},
                                                {"rd", "road"},
                                                {"blvd", "boulevard"},
                                                {"ln", "lane"},
                                                {"jr", "junior"},
                                                {"sr", "senior"},
                                                {"etc", "et cetera"},
                                                {"inc", "incorporated"},
                                                {"ltd", "limited"},
                                                {"co", "company"},
                                                {"corp", "corporation"},
                                                {"dept", "department"},
                                                {"approx", "approximately"},
                                                {"est", "established"},
                                                {"fig", "figure"},
                                                {"vol", "volume"}});

// "+" reads "plus" in both sign tables, but the others are in one only: "&" and "=" here, "#" or
// "<" in number_signs. A lookup in the wrong table therefore finds nothing.
const StringMap spoken_signs = make_map({{"&", "and"}, {"+", "plus"}, {"=", "equals"}});
const StringMap number_signs = make_map({{"#", "number"},
                                         {"~", "about"},
                                         {"≈", "about"},
                                         {"±", "plus or minus"},
                                         {"<", "less than"},
                                         {">", "more than"},
                                         {"+", "plus"}});

// Compares entries one by one, exact to the byte and the case, and gives false for an empty list.
// The cost grows with the list, so a StringMap suits frequent lookups in long tables better.
bool in_list(const StringList& list, const std::string& text) {
  for (const auto& item : list)
    if (item == text) return true;
  return false;
}

// Cuts a value at each bar and returns the pieces in order, without trimming blanks or dropping
// empty pieces. The result has at least one entry: a value without a bar comes back whole, and an
// empty value gives one empty string. "doctor|drive" has its bar at 6, so the pieces start at 0
// and 7.
StringList value_alternatives(const std::string& value) {
  StringList out;
  size_t start = 0;
  while (true) {
    size_t bar = value.find('|', start);
    // The last piece has no bar after it and runs to the end. After a trailing bar, start equals
    // the length, which substr allows and answers with an empty string.
    out.push_back(value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    // Checked after the push so that the last piece is kept; with npos, the step below would wrap
    // start round to 0 and the loop would not end.
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace pev
