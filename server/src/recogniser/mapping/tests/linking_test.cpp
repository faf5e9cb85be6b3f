// English linking rules: one table per rule over the decision (the first
// word's linking mark L and the request's connti: L = 1, or connti 1 with L
// not 0, expects linking; L = 0 expects none; anything else gives no
// information) and the rule's condition. Every case checks both junction
// phones: label, type, score and the three link flags (examined, fixed,
// linked). Expected values are worked by hand from each rule's table.
#include <gtest/gtest.h>

#include <functional>

#include "recogniser/mapping/rules.h"
#include "recogniser/mapping/tests/records.h"

namespace d2azer {
namespace {

using mapping::LinkRule;
using testing_mapping::ph;
using testing_mapping::PhoneView;
using testing_mapping::view;
using testing_mapping::word;

constexpr int N = pev::kErrNormal, I = pev::kErrInsert, D = pev::kErrDelete, R = pev::kErrReplace;

// Decision inputs: (linking mark, connti).
struct Decision {
  // 1 expects linking, 0 expects none and -1 leaves the choice to connti. run_cases writes it to
  // the first word of the pair, the one that holds the decision for the junction after it.
  int mark;
  // Counts only when the mark is not 0.
  int connti;
};
constexpr Decision kExpected{1, 0};
constexpr Decision kExpectedByConnti{-1, 1};
// connti is 1 here on purpose: the rows using this decision also show that a mark of 0 wins over
// the request.
constexpr Decision kNotExpected{0, 1};
// Neither input decides, so what a rule does under this decision follows from the heard phones
// alone.
constexpr Decision kOpen{-1, 0};

// One row of a rule's table. An empty setup (nullptr) leaves the base junction as it is; otherwise
// setup changes the words before the rule sees them. The two views are compared whole, so a row
// that expects "nothing" also proves that no flag was set and no score moved.
struct Case {
  const char* name;
  Decision decision;
  std::function<void(std::vector<pev::WordInfo>&)> setup;  // adjusts the junction before the rule
  PhoneView first;                                         // final (or checked) phone of word 0 after the rule
  PhoneView second;                                        // checked phone of word 1 after the rule
};

// Runs one rule on a two-word list and compares phone `a_at` of word 0 and
// `b_at` of word 1.
void run_cases(LinkRule rule, const std::vector<pev::WordInfo>& base, size_t a_at, size_t b_at,
               const std::vector<Case>& cases) {
  // A rule writes into the words it is given, so each case works on its own copy of base. The rule
  // is applied alone, not through the chain, so the flags in the views come from this rule or from
  // the setup. a_at and b_at are read after the rule: a setup that inserts a phone before them
  // shifts what they point at.
  for (const Case& c : cases) {
    std::vector<pev::WordInfo> words = base;
    words[0].linking.reference = c.decision.mark;
    if (c.setup) c.setup(words);
    mapping::apply_link_rule(rule, words, c.decision.connti, mapping::english_phone_sets());
    EXPECT_EQ(view(mapping::phones_of(words[0])[a_at]), c.first) << c.name;
    EXPECT_EQ(view(mapping::phones_of(words[1])[b_at]), c.second) << c.name;
  }
}

// Phone i of the first word, as a reference, so that setups change the case's own copy. There is
// no range check: i must be below the word's phone count, inserted phones included.
pev::PhoneInfo& p0(std::vector<pev::WordInfo>& w, size_t i) { return mapping::phones_of(w[0])[i]; }
// The same for the second word, where index 0 is the phone after the junction unless a phone was
// inserted before it.
pev::PhoneInfo& p1(std::vector<pev::WordInfo>& w, size_t i) { return mapping::phones_of(w[1])[i]; }

// Rule 1 on "big game": final g of big, first g of game (scores -1).
TEST(LinkingRules, SameConsonant) {
  // The two g have different times, 100 to 200 and 200 to 300, so the check after the table can
  // tell which of them a merged phone was copied from.
  const std::vector<pev::WordInfo> base = {
      word("big", {ph("b", "b"), ph("ih", "ih"), ph("g", "g", N, -1.0f, 100, 200)}),
      word("game", {ph("g", "g", N, -1.0f, 200, 300), ph("ey", "ey"), ph("m", "m")})};
  // Scores are negative and nearer 0 is better. For this rule -1 is clear and -3 is weak, so the
  // limit lies somewhere between them.
  const auto second_weak = [](auto& w) { p1(w, 0).gwpp_ = -3.0f; };
  // A deleted phone keeps its reference label g, shows "***" as heard and scores -10. The rule
  // still finds the pair because the reference labels match.
  const auto second_deleted = [](auto& w) { p1(w, 0) = ph("g", "***", D, -10.0f); };
  const auto first_weak = [](auto& w) { p0(w, 2).gwpp_ = -3.0f; };
  // The decision and the sound are weighed against each other. When they disagree, both phones
  // lose 1.5 and are fixed: two clear g go from -1 to -2.5 where linking was expected, while a
  // weak second g goes from -3 to -4.5 where none was. When linking is allowed and one g is weak
  // or gone, both become the better g at -1, with no loss. The linked flag tells what was heard,
  // not what was expected.
  run_cases(
      LinkRule::kSameConsonant, base, 2, 0,
      {
          {"not expected, clear: both examined",
           kNotExpected,
           nullptr,
           {"g", N, -1.0f, 1, 0, 0},
           {"g", N, -1.0f, 1, 0, 0}},
          {"not expected, weak: both lose 1.5, fixed as linked",
           kNotExpected,
           second_weak,
           {"g", N, -2.5f, 1, 1, 1},
           {"g", N, -4.5f, 1, 1, 1}},
          {"expected, clear: both lose 1.5, fixed as not linked",
           kExpected,
           nullptr,
           {"g", N, -2.5f, 1, 1, 0},
           {"g", N, -2.5f, 1, 1, 0}},
          {"expected by connti, clear", kExpectedByConnti, nullptr, {"g", N, -2.5f, 1, 1, 0}, {"g", N, -2.5f, 1, 1, 0}},
          {"expected, second deleted: both the better g, linked",
           kExpected,
           second_deleted,
           {"g", N, -1.0f, 1, 0, 1},
           {"g", N, -1.0f, 1, 0, 1}},
          {"no information, clear: nothing", kOpen, nullptr, {"g", N, -1.0f, 0, 0, 0}, {"g", N, -1.0f, 0, 0, 0}},
          {"no information, first weak: both the second g, linked",
           kOpen,
           first_weak,
           {"g", N, -1.0f, 1, 0, 1},
           {"g", N, -1.0f, 1, 0, 1}},
          {"second word inserted: not a junction",
           kExpected,
           [](auto& w) { w[1].err_type = I; },
           {"g", N, -1.0f, 0, 0, 0},
           {"g", N, -1.0f, 0, 0, 0}},
          {"both deleted: nothing",
           kExpected,
           [](auto& w) {
             // With both g deleted there is no better phone to copy, so the rule must leave the
             // junction unexamined even though linking is expected.
             p0(w, 2) = ph("g", "***", D, -10.0f);
             p1(w, 0) = ph("g", "***", D, -10.0f);
           },
           {"***", D, -10.0f, 0, 0, 0},
           {"***", D, -10.0f, 0, 0, 0}},
      });
  // The merged phones carry the better phone's times.
  std::vector<pev::WordInfo> words = base;
  // The views hold no times, so the merge is run once more outside run_cases to check them.
  words[0].linking.reference = 1;
  // Only the first g is left as the better phone, so the second must end up with 100 and 200
  // instead of the 200 and 300 it has in base.
  p1(words, 0) = ph("g", "***", D, -10.0f);
  mapping::apply_link_rule(LinkRule::kSameConsonant, words, 0, mapping::english_phone_sets());
  EXPECT_EQ(p1(words, 0).start_time, 100);
  EXPECT_EQ(p1(words, 0).end_time, 200);
}

// Rule 2 on "take home": final k, first hh (score -1; weak: deleted or -3).
TEST(LinkingRules, ConsonantBeforeHh) {
  // k ends at 180 and hh starts at 200, so times copied from the k differ from those of the hh.
  const std::vector<pev::WordInfo> base = {
      word("take", {ph("t", "t"), ph("ey", "ey"), ph("k", "k", N, -1.0f, 100, 180)}),
      word("home", {ph("hh", "hh", N, -1.0f, 200, 260), ph("ow", "ow"), ph("m", "m")})};
  // A dropped hh and a weak one are separate setups because their results differ: the dropped one
  // is accepted, the weak one is tested where linking is not expected and loses 1.5.
  const auto deleted_hh = [](auto& w) { p1(w, 0) = ph("hh", "***", D, -10.0f); };
  const auto weak_hh = [](auto& w) { p1(w, 0).gwpp_ = -3.0f; };
  // The two phones share the work: the loss of 1.5 falls on the hh (-1 to -2.5, or -3 to -4.5),
  // while the fixed flag goes on the k, whose score stays at -1. An accepted hh gets -0.01, close
  // to the best score. With no information a dropped hh is accepted too, but then only the k
  // carries the linked flag.
  run_cases(
      LinkRule::kConsonantBeforeHh, base, 2, 0,
      {
          {"expected, clear hh: hh loses 1.5", kExpected, nullptr, {"k", N, -1.0f, 1, 1, 0}, {"hh", N, -2.5f, 1, 0, 0}},
          {"expected, dropped hh: accepted and linked",
           kExpected,
           deleted_hh,
           {"k", N, -1.0f, 1, 0, 1},
           {"hh", N, -0.01f, 1, 0, 1}},
          {"not expected, clear hh: both examined",
           kNotExpected,
           nullptr,
           {"k", N, -1.0f, 1, 0, 0},
           {"hh", N, -1.0f, 1, 0, 0}},
          {"not expected, weak hh: hh loses 1.5, fixed as linked",
           kNotExpected,
           weak_hh,
           {"k", N, -1.0f, 1, 1, 1},
           {"hh", N, -4.5f, 1, 0, 1}},
          {"no information, clear hh: nothing", kOpen, nullptr, {"k", N, -1.0f, 0, 0, 0}, {"hh", N, -1.0f, 0, 0, 0}},
          {"no information, dropped hh: accepted, k linked",
           kOpen,
           deleted_hh,
           {"k", N, -1.0f, 1, 0, 1},
           {"hh", N, -0.01f, 1, 0, 0}},
          {"deleted k: nothing",
           kExpected,
           [](auto& w) { p0(w, 2) = ph("k", "***", D, -10.0f); },
           {"***", D, -10.0f, 0, 0, 0},
           {"hh", N, -1.0f, 0, 0, 0}},
      });
  // A dropped hh takes the times of the k before it.
  std::vector<pev::WordInfo> words = base;
  words[0].linking.reference = 1;
  // The new hh is built without times, so the 100 and 180 expected below show that the rule copied
  // them from the k.
  p1(words, 0) = ph("hh", "***", D, -10.0f);
  mapping::apply_link_rule(LinkRule::kConsonantBeforeHh, words, 0, mapping::english_phone_sets());
  EXPECT_EQ(p1(words, 0).start_time, 100);
  EXPECT_EQ(p1(words, 0).end_time, 180);
}

// Rule 3 on "did you": final d, first y.
TEST(LinkingRules, PalatalPairs) {
  // Both junction phones start at -0.1 instead of the usual -1, because this rule calls a phone
  // clear only near 0: the rows place the limit for "weak" at -0.2.
  const std::vector<pev::WordInfo> base = {word("did", {ph("d", "d"), ph("ih", "ih"), ph("d", "d", N, -0.1f)}),
                                           word("you", {ph("y", "y", N, -0.1f), ph("uw", "uw")})};
  // Both phones must be changed: at -0.3 each lies below -0.2, which the rule takes as the two
  // sounds having merged even though no jh was heard.
  const auto both_weak = [](auto& w) {
    p0(w, 2).gwpp_ = -0.3f;
    p1(w, 0).gwpp_ = -0.3f;
  };
  // The other sign of a merged pair: d is heard as jh while the scores stay at -0.1. The reference
  // label stays d, so the rule still recognises the pair.
  const auto heard_jh = [](auto& w) {
    p0(w, 2).label = "jh";
    p0(w, 2).err_type = R;
    p0(w, 2).hyp_label = "jh";
  };
  // Used where linking is not expected. There -0.6 on the d is enough for the loss, while y may
  // stay clear at -0.1.
  const auto low_d = [](auto& w) { p0(w, 2).gwpp_ = -0.6f; };
  // A realised pair, by two weak phones or by jh, gives both phones type normal and -0.01 under
  // each decision shown, even where linking was not expected. The loss of 1.5 comes in two other
  // cases: clear sounds where linking was expected (-0.1 to -1.6), and a low d where it was not
  // (-0.6 to -2.1, with y going to -1.6). The last row shows that an examined d stops the rule
  // before y is touched.
  run_cases(
      LinkRule::kPalatal, base, 2, 0,
      {
          {"expected, clear d and y: both lose 1.5",
           kExpected,
           nullptr,
           {"d", N, -1.6f, 1, 1, 0},
           {"y", N, -1.6f, 1, 1, 0}},
          {"expected, both weak: realised, both normal",
           kExpected,
           both_weak,
           {"d", N, -0.01f, 1, 0, 1},
           {"y", N, -0.01f, 1, 0, 1}},
          {"expected, both at -0.2 (compared as doubles, below -0.2): realised",
           kExpected,
           [](auto& w) {
             // The float -0.2f widened to double is about -0.200000003, which is less than the
             // double -0.2, so the phone counts as weak. Comparing as floats would make the two
             // equal and turn this row into the clear case.
             p0(w, 2).gwpp_ = -0.2f;
             p1(w, 0).gwpp_ = -0.2f;
           },
           {"d", N, -0.01f, 1, 0, 1},
           {"y", N, -0.01f, 1, 0, 1}},
          {"expected, d heard as jh: realised, label kept",
           kExpected,
           heard_jh,
           {"jh", N, -0.01f, 1, 0, 1},
           {"y", N, -0.01f, 1, 0, 1}},
          {"not expected, d scored -0.6: both lose 1.5, fixed as linked",
           kNotExpected,
           low_d,
           {"d", N, -2.1f, 1, 1, 1},
           {"y", N, -1.6f, 1, 1, 1}},
          {"not expected, d scored -0.6 but y replaced: nothing",
           kNotExpected,
           [&](auto& w) {
             // y keeps its score of -0.1 and only its type changes, so the row shows that a
             // replaced y alone holds back the loss a low d would cause.
             low_d(w);
             p1(w, 0).err_type = R;
           },
           {"d", N, -0.6f, 0, 0, 0},
           {"y", R, -0.1f, 0, 0, 0}},
          {"not expected, clear, realised: linked",
           kNotExpected,
           heard_jh,
           {"jh", N, -0.01f, 1, 0, 1},
           {"y", N, -0.01f, 1, 0, 1}},
          {"no information, realised: linked", kOpen, both_weak, {"d", N, -0.01f, 1, 0, 1}, {"y", N, -0.01f, 1, 0, 1}},
          {"no information, clear: nothing", kOpen, nullptr, {"d", N, -0.1f, 0, 0, 0}, {"y", N, -0.1f, 0, 0, 0}},
          {"d already examined: nothing",
           kExpected,
           [](auto& w) { p0(w, 2).link_junction = true; },
           {"d", N, -0.1f, 1, 0, 0},
           {"y", N, -0.1f, 0, 0, 0}},
      });
}

// Rule 4 on "get dog": final t before the consonant d.
TEST(LinkingRules, FinalStopBeforeConsonant) {
  // Only the final t is judged here. The d after it decides whether the rule applies and is never
  // changed, so its view is the same in each row.
  const std::vector<pev::WordInfo> base = {word("get", {ph("g", "g"), ph("eh", "eh"), ph("t", "t", N, -0.1f)}),
                                           word("dog", {ph("d", "d"), ph("ao", "ao"), ph("g", "g")})};
  // -0.6 is unclear and -0.1 is clear. The type stays normal, so the score alone makes the
  // difference.
  const auto unclear = [](auto& w) { p0(w, 2).gwpp_ = -0.6f; };
  // Halving is a reward, since scores are negative: a clear t goes from -0.1 to -0.05 when linking
  // is not expected or nothing is known. The same clear t loses 1.5 when linking was expected,
  // because the stop should have been held back. The last row changes only the reference label of
  // the next phone to hh and leaves d as heard, which shows that the rule chooses by the
  // reference.
  run_cases(
      LinkRule::kStopBeforeConsonant, base, 2, 0,
      {
          {"expected, clear: loses 1.5, fixed", kExpected, nullptr, {"t", N, -1.6f, 1, 1, 0}, {"d", N, -1.0f, 0, 0, 0}},
          {"expected, unclear: accepted, linked",
           kExpected,
           [](auto& w) {
             // Heard as another phone, the t is unclear whatever its score. Accepting it restores
             // the reference label as well, so the view shows t and not d.
             p0(w, 2).label = "d";
             p0(w, 2).err_type = R;
           },
           {"t", N, -0.01f, 1, 0, 1},
           {"d", N, -1.0f, 0, 0, 0}},
          {"not expected, clear: halved", kNotExpected, nullptr, {"t", N, -0.05f, 1, 0, 0}, {"d", N, -1.0f, 0, 0, 0}},
          {"not expected, unclear: loses 1.5, fixed as linked",
           kNotExpected,
           unclear,
           {"t", N, -2.1f, 1, 1, 1},
           {"d", N, -1.0f, 0, 0, 0}},
          {"no information, clear: halved", kOpen, nullptr, {"t", N, -0.05f, 1, 0, 0}, {"d", N, -1.0f, 0, 0, 0}},
          {"no information, unclear: accepted, linked",
           kOpen,
           unclear,
           {"t", N, -0.01f, 1, 0, 1},
           {"d", N, -1.0f, 0, 0, 0}},
          {"before hh: not applied",
           kNotExpected,
           [](auto& w) { p1(w, 0).ref_label = "hh"; },
           {"t", N, -0.1f, 0, 0, 0},
           {"d", N, -1.0f, 0, 0, 0}},
      });
}

// Rule 11 on "get up": t starts at 100 ms, the vowel ends 250 or 251 ms
// later.
TEST(LinkingRules, ConsonantBeforeVowel) {
  // Closeness is measured from the start of the consonant to the end of the vowel: 350 - 100 = 250
  // ms, the largest distance that still counts as close.
  const std::vector<pev::WordInfo> base = {
      word("get", {ph("g", "g"), ph("eh", "eh"), ph("t", "t", N, -1.0f, 100, 150)}),
      word("up", {ph("ah", "ah", N, -1.0f, 150, 350), ph("p", "p")})};
  // One millisecond more, 351 - 100 = 251, is already apart. Moving the limit or changing its
  // comparison breaks one of these two setups.
  const auto apart = [](auto& w) { p1(w, 0).end_time = 351; };
  // A link that is heard and not unwanted sets only the linked flag: the phones stay unexamined
  // and keep their score of -1. The examined flag appears when a loss is given or when no link was
  // expected and none was heard. A replaced consonant or a replaced word stops the rule before any
  // of this, even with the two phones close.
  run_cases(
      LinkRule::kConsonantBeforeVowel, base, 2, 0,
      {
          {"expected, 250 ms counts close: linked",
           kExpected,
           nullptr,
           {"t", N, -1.0f, 0, 0, 1},
           {"ah", N, -1.0f, 0, 0, 1}},
          {"expected, 251 ms apart: both lose 1.5",
           kExpected,
           apart,
           {"t", N, -2.5f, 1, 1, 0},
           {"ah", N, -2.5f, 1, 1, 0}},
          {"not expected, close: fixed as linked",
           kNotExpected,
           nullptr,
           {"t", N, -2.5f, 1, 1, 1},
           {"ah", N, -2.5f, 1, 1, 1}},
          {"not expected, apart: examined", kNotExpected, apart, {"t", N, -1.0f, 1, 0, 0}, {"ah", N, -1.0f, 1, 0, 0}},
          {"no information, close: linked", kOpen, nullptr, {"t", N, -1.0f, 0, 0, 1}, {"ah", N, -1.0f, 0, 0, 1}},
          {"no information, apart: nothing", kOpen, apart, {"t", N, -1.0f, 0, 0, 0}, {"ah", N, -1.0f, 0, 0, 0}},
          {"replaced t before a normal vowel: nothing",
           kExpected,
           [](auto& w) { p0(w, 2).err_type = R; },
           {"t", R, -1.0f, 0, 0, 0},
           {"ah", N, -1.0f, 0, 0, 0}},
          {"replaced word: nothing",
           kExpected,
           [](auto& w) { w[0].err_type = R; },
           {"t", N, -1.0f, 0, 0, 0},
           {"ah", N, -1.0f, 0, 0, 0}},
      });
}

// Rule 5 on "see him": final iy, the hh of the weak form.
TEST(LinkingRules, WeakFormH) {
  // The iy only has to be there as a vowel; the rule changes nothing but the hh, so a_at 1 serves
  // to prove that the vowel stays untouched.
  const std::vector<pev::WordInfo> base = {word("see", {ph("s", "s"), ph("iy", "iy")}),
                                           word("him", {ph("hh", "hh", N, -0.5f), ph("ih", "ih"), ph("m", "m")})};
  // A dropped hh is the sound of the weak form itself, so with linking expected it is accepted at
  // -0.01 instead of keeping -10.
  const auto dropped = [](auto& w) { p1(w, 0) = ph("hh", "***", D, -10.0f); };
  // -1.5 is weak for this rule and the base score of -0.5 is clear.
  const auto weak = [](auto& w) { p1(w, 0).gwpp_ = -1.5f; };
  // The mark and connti give the same result for a clear hh: -0.5 - 1.5 = -2. A weak hh where no
  // linking is expected is fixed as linked but keeps its -1.5, unlike in the rules that take 1.5
  // off in that case. The last two rows show what the rule reads: the heard label of the vowel,
  // and the label of the second word, since "hey" is given the same phones as "him".
  run_cases(
      LinkRule::kWeakH, base, 1, 0,
      {
          {"dropped hh, expected: accepted, linked",
           kExpected,
           dropped,
           {"iy", N, -1.0f, 0, 0, 0},
           {"hh", N, -0.01f, 1, 0, 1}},
          {"clear hh, connti 1: loses 1.5, fixed",
           kExpectedByConnti,
           nullptr,
           {"iy", N, -1.0f, 0, 0, 0},
           {"hh", N, -2.0f, 1, 1, 0}},
          {"clear hh, marked: loses 1.5, fixed",
           kExpected,
           nullptr,
           {"iy", N, -1.0f, 0, 0, 0},
           {"hh", N, -2.0f, 1, 1, 0}},
          {"weak hh, not expected: fixed as linked",
           {0, 0},
           weak,
           {"iy", N, -1.0f, 0, 0, 0},
           {"hh", N, -1.5f, 1, 1, 1}},
          {"clear hh, not expected: examined", {0, 0}, nullptr, {"iy", N, -1.0f, 0, 0, 0}, {"hh", N, -0.5f, 1, 0, 0}},
          {"clear hh, no information: nothing", kOpen, nullptr, {"iy", N, -1.0f, 0, 0, 0}, {"hh", N, -0.5f, 0, 0, 0}},
          {"vowel heard as a consonant: nothing",
           kExpected,
           [](auto& w) { p0(w, 1).label = "s"; },
           {"s", N, -1.0f, 0, 0, 0},
           {"hh", N, -0.5f, 0, 0, 0}},
          {"not a weak form (hey): nothing",
           kExpected,
           [](auto& w) { w[1].label = "hey"; },
           {"iy", N, -1.0f, 0, 0, 0},
           {"hh", N, -0.5f, 0, 0, 0}},
      });
}

// Rule 6 on "the apple": final ax, the vowel ae; an inserted r heard after ax.
TEST(LinkingRules, LinkingR) {
  // The inserted r is the last phone of "the", so the vowel to check is at index 1 and not at the
  // end. The vowel starts as a replaced phone (ah for ax), which lets the table show when the rule
  // accepts it and when it only changes the score.
  const std::vector<pev::WordInfo> base = {word("the", {ph("dh", "dh"), ph("ax", "ah", R, -0.8f), ph("***", "r", I)}),
                                           word("apple", {ph("ae", "ae", N, -0.4f), ph("p", "p"), ph("l", "l")})};
  // Removes the inserted r. It relies on that r being the last phone of the first word.
  const auto silent = [](auto& w) { mapping::phones_of(w[0]).pop_back(); };
  // With r heard the scores are halved, -0.8 to -0.4 and -0.4 to -0.2. Only an expected link also
  // corrects the vowel to a normal ax; with no information it stays a replaced ah. A disagreement
  // takes 1.5 from each, giving -2.3 and -1.9, and leaves the label and type alone.
  run_cases(
      LinkRule::kLinkingR, base, 1, 0,
      {
          {"expected, r heard: both accepted, halved, linked",
           kExpected,
           nullptr,
           {"ax", N, -0.4f, 1, 0, 1},
           {"ae", N, -0.2f, 1, 0, 1}},
          {"expected, no r: both lose 1.5, fixed",
           kExpected,
           silent,
           {"ah", R, -2.3f, 1, 1, 0},
           {"ae", N, -1.9f, 1, 1, 0}},
          {"not expected, r heard: fixed as linked",
           kNotExpected,
           nullptr,
           {"ah", R, -2.3f, 1, 1, 1},
           {"ae", N, -1.9f, 1, 1, 1}},
          {"not expected, no r: examined", kNotExpected, silent, {"ah", R, -0.8f, 1, 0, 0}, {"ae", N, -0.4f, 1, 0, 0}},
          {"no information, r heard: halved, linked",
           kOpen,
           nullptr,
           {"ah", R, -0.4f, 1, 0, 1},
           {"ae", N, -0.2f, 1, 0, 1}},
          {"no information, no r: nothing", kOpen, silent, {"ah", R, -0.8f, 0, 0, 0}, {"ae", N, -0.4f, 0, 0, 0}},
          {"r inserted before the vowel of the next word counts",
           kExpected,
           [&](auto& w) {
             // The r moves from the end of the first word to the start of the second. Index 0 of
             // the second word is now the r itself, so the second view shows an untouched inserted
             // phone and not the ae, which has moved to index 1.
             silent(w);
             auto& ph1 = mapping::phones_of(w[1]);
             ph1.insert(ph1.begin(), ph("***", "r", I));
           },
           {"ax", N, -0.4f, 1, 0, 1},
           {"r", I, -1.0f, 0, 0, 0}},
      });
  // An r heard after the vowel of the next word is not heard at the junction.
  std::vector<pev::WordInfo> words = base;
  mapping::phones_of(words[0]).pop_back();
  auto& next = mapping::phones_of(words[1]);
  // begin() + 1 puts the r between ae and p, one place later than in the last row of the table.
  next.insert(next.begin() + 1, ph("***", "r", I));
  words[0].linking.reference = 1;
  mapping::apply_link_rule(LinkRule::kLinkingR, words, 0, mapping::english_phone_sets());
  // Fixed but not linked is the result of "expected, no r", so the r behind the vowel was not
  // counted.
  EXPECT_TRUE(mapping::phones_of(words[0])[1].link_raised);
  EXPECT_FALSE(mapping::phones_of(words[0])[1].linked);
}

// Rule 7 on "go on": final ow, the vowel aa; the glide after ow is w, after
// iy it is y.
TEST(LinkingRules, Glides) {
  // As with the linking r, the heard glide is an inserted phone at the end of the first word, so
  // the vowel before the junction is at index 1.
  const std::vector<pev::WordInfo> base = {word("go", {ph("g", "g"), ph("ow", "ow", N, -0.4f), ph("***", "w", I)}),
                                           word("on", {ph("aa", "aa", N, -0.4f), ph("n", "n")})};
  // Both labels are changed, so the vowel is a correctly spoken iy and the glide is the only thing
  // left to judge.
  const auto after_iy = [](auto& w) { p0(w, 1).ref_label = p0(w, 1).label = "iy"; };
  // The glide must suit the vowel: the same inserted w links after ow but counts as no glide after
  // iy, where both vowels go from -0.4 to -1.9. A link that is accepted halves them to -0.2. This
  // rule does not look at the examined flag first, so an ow that already carries it is still
  // linked, unlike the d of rule 3. A deleted vowel stops the rule.
  run_cases(LinkRule::kGlide, base, 1, 0,
            {
                {"expected, w heard after ow: linked",
                 kExpected,
                 nullptr,
                 {"ow", N, -0.2f, 1, 0, 1},
                 {"aa", N, -0.2f, 1, 0, 1}},
                {"expected, w heard after iy: no y, fixed",
                 kExpected,
                 after_iy,
                 {"iy", N, -1.9f, 1, 1, 0},
                 {"aa", N, -1.9f, 1, 1, 0}},
                {"expected, y heard after iy: linked",
                 kExpected,
                 [&](auto& w) {
                   // The order matters little here, but both changes are needed: iy as the vowel
                   // and y as the inserted phone, whose type stays an insertion.
                   after_iy(w);
                   p0(w, 2).label = "y";
                 },
                 {"iy", N, -0.2f, 1, 0, 1},
                 {"aa", N, -0.2f, 1, 0, 1}},
                {"not expected, w heard: fixed as linked",
                 kNotExpected,
                 nullptr,
                 {"ow", N, -1.9f, 1, 1, 1},
                 {"aa", N, -1.9f, 1, 1, 1}},
                {"flags already set are not tested",
                 kOpen,
                 [](auto& w) { p0(w, 1).link_junction = true; },
                 {"ow", N, -0.2f, 1, 0, 1},
                 {"aa", N, -0.2f, 1, 0, 1}},
                {"deleted vowel: nothing",
                 kExpected,
                 [](auto& w) { p1(w, 0) = ph("aa", "***", D, -10.0f); },
                 {"ow", N, -0.4f, 0, 0, 0},
                 {"***", D, -10.0f, 0, 0, 0}},
            });
}

// Rule 8 on "sing on": the ng of sing heard as n or ng.
TEST(LinkingRules, IngBeforeVowel) {
  // In this base the phone is already wrong, n heard for ng at -0.5, because n is the linked form
  // the rule looks for.
  const std::vector<pev::WordInfo> base = {word("sing", {ph("s", "s"), ph("ih", "ih"), ph("ng", "n", R, -0.5f)}),
                                           word("on", {ph("aa", "aa"), ph("n", "n")})};
  // Makes the ng correct but leaves its score at -0.5, which is above the limit of -1 and so
  // counts as clearly spoken.
  const auto as_ng = [](auto& w) {
    p0(w, 2).label = "ng";
    p0(w, 2).err_type = N;
  };
  // Only the ng is changed; the aa keeps its view in each row. An accepted n becomes a normal ng
  // at -0.01, but the linked flag is set only when there is no information, not when linking was
  // expected. Where linking was not expected, the n keeps its label and type and drops to -2. A
  // word that brings its own reference phones in ref_phoneme is left alone.
  run_cases(
      LinkRule::kIngBeforeVowel, base, 2, 0,
      {
          {"expected, heard n: accepted", kExpected, nullptr, {"ng", N, -0.01f, 1, 0, 0}, {"aa", N, -1.0f, 0, 0, 0}},
          {"expected, heard ng above -1: loses 1.5, fixed",
           kExpected,
           as_ng,
           {"ng", N, -2.0f, 1, 1, 0},
           {"aa", N, -1.0f, 0, 0, 0}},
          {"expected, heard ng at -1.5: nothing",
           kExpected,
           [&](auto& w) {
             // At -1.5 the ng is below -1, too unclear to hold against the speaker, so neither the
             // score nor a flag changes.
             as_ng(w);
             p0(w, 2).gwpp_ = -1.5f;
           },
           {"ng", N, -1.5f, 0, 0, 0},
           {"aa", N, -1.0f, 0, 0, 0}},
          {"not expected, heard n: fixed as linked",
           kNotExpected,
           nullptr,
           {"n", R, -2.0f, 1, 1, 1},
           {"aa", N, -1.0f, 0, 0, 0}},
          {"not expected, heard ng: nothing",
           kNotExpected,
           as_ng,
           {"ng", N, -0.5f, 0, 0, 0},
           {"aa", N, -1.0f, 0, 0, 0}},
          {"no information, heard n: accepted, linked",
           kOpen,
           nullptr,
           {"ng", N, -0.01f, 1, 0, 1},
           {"aa", N, -1.0f, 0, 0, 0}},
          {"singing: the first ing does not end the label",
           kExpected,
           [](auto& w) { w[0].label = "singing"; },
           {"n", R, -0.5f, 0, 0, 0},
           {"aa", N, -1.0f, 0, 0, 0}},
          {"own reference phones: nothing",
           kExpected,
           [](auto& w) { w[0].ref_phoneme = "s ih ng"; },
           {"n", R, -0.5f, 0, 0, 0},
           {"aa", N, -1.0f, 0, 0, 0}},
      });
}

// Rule 9 on "get up": final t, vowel ah; the t starts at 100 ms, the vowel
// ends at 400 ms (300 apart) unless a case moves it.
TEST(LinkingRules, TBeforeVowel) {
  // 400 - 100 = 300 ms puts the pair apart by default, so in the rows with the base times a link
  // can come only from the label, not from closeness.
  const std::vector<pev::WordInfo> base = {
      word("get", {ph("g", "g"), ph("eh", "eh"), ph("t", "t", N, -0.1f, 100, 150)}),
      word("up", {ph("ah", "ah", N, -1.0f, 150, 400), ph("p", "p")})};
  // The d is the usual linked sound of t between vowels. The times stay apart, so the label alone
  // must carry the decision.
  const auto as_d = [](auto& w) {
    p0(w, 2).label = "d";
    p0(w, 2).err_type = R;
  };
  // Moves the vowel's end to 200, only 100 ms after the t starts, and makes the phone a k, so that
  // closeness is tested without a t or d label.
  const auto as_k_near = [](auto& w) {
    p0(w, 2).label = "k";
    p0(w, 2).err_type = R;
    p1(w, 0).end_time = 200;
  };
  // A d counts as heard either as the label or as the best label in hyp_label. Accepting it under
  // an expected link restores t, while the near k under no information becomes normal but keeps
  // its label k. An unwanted d goes from -0.1 to -1.6 and stays replaced. The vowel is read for
  // its time only and never changed.
  run_cases(LinkRule::kTBeforeVowel, base, 2, 0,
            {
                {"expected, heard d: accepted, linked",
                 kExpected,
                 as_d,
                 {"t", N, -0.01f, 1, 0, 1},
                 {"ah", N, -1.0f, 0, 0, 0}},
                {"expected, clear t 300 ms apart: fixed as not linked",
                 kExpected,
                 nullptr,
                 {"t", N, -1.6f, 1, 1, 0},
                 {"ah", N, -1.0f, 0, 0, 0}},
                {"expected, best label d counts",
                 kExpected,
                 [](auto& w) { p0(w, 2).hyp_label = "d"; },
                 {"t", N, -0.01f, 1, 0, 1},
                 {"ah", N, -1.0f, 0, 0, 0}},
                {"not expected, heard d: fixed as linked",
                 kNotExpected,
                 as_d,
                 {"d", R, -1.6f, 1, 1, 1},
                 {"ah", N, -1.0f, 0, 0, 0}},
                {"not expected, clear t apart: examined",
                 kNotExpected,
                 nullptr,
                 {"t", N, -0.1f, 1, 0, 0},
                 {"ah", N, -1.0f, 0, 0, 0}},
                {"not expected, other label: nothing",
                 kNotExpected,
                 as_k_near,
                 {"k", R, -0.1f, 0, 0, 0},
                 {"ah", N, -1.0f, 0, 0, 0}},
                {"no information, other label near: normal, linked",
                 kOpen,
                 as_k_near,
                 {"k", N, -0.01f, 1, 0, 1},
                 {"ah", N, -1.0f, 0, 0, 0}},
                {"no information, clear t apart: examined",
                 kOpen,
                 nullptr,
                 {"t", N, -0.1f, 1, 0, 0},
                 {"ah", N, -1.0f, 0, 0, 0}},
                {"t already examined: nothing",
                 kExpected,
                 [&](auto& w) {
                   // The d would be accepted under this decision, so the unchanged type and score
                   // show that the examined flag alone stops the rule.
                   as_d(w);
                   p0(w, 2).link_junction = true;
                 },
                 {"d", R, -0.1f, 1, 0, 0},
                 {"ah", N, -1.0f, 0, 0, 0}},
            });
}

// Rule 10 on "far away": the written r of far, heard as r; the next vowel
// ends 200 ms after the r starts (300 when apart).
TEST(LinkingRules, WrittenR) {
  // 300 - 100 = 200 ms is close for this rule.
  const std::vector<pev::WordInfo> base = {
      word("far", {ph("f", "f"), ph("aa", "aa"), ph("r", "r", N, -0.4f, 100, 150)}),
      word("away", {ph("ax", "ax", N, -0.2f, 150, 300), ph("w", "w"), ph("ey", "ey")})};
  // 400 - 100 = 300 ms is apart. The r itself is unchanged, so it is still heard clearly.
  const auto apart = [](auto& w) { p1(w, 0).end_time = 400; };
  // Three signs each make the r count as linked: the vowel close, the vowel scored low, or an
  // inserted phone at the end of the word. An expected or open link then sets -0.01, and an
  // unwanted one takes 1.5 off, -0.4 to -1.9. Without a sign the r loses 1.5 only if linking was
  // expected. The last row shows that a final phone heard as ao ends the rule, although its
  // reference is r.
  run_cases(
      LinkRule::kWrittenR, base, 2, 0,
      {
          {"expected, close: accepted, linked",
           kExpected,
           nullptr,
           {"r", N, -0.01f, 1, 0, 1},
           {"ax", N, -0.2f, 0, 0, 0}},
          {"expected, apart: fixed as not linked",
           kExpected,
           apart,
           {"r", N, -1.9f, 1, 1, 0},
           {"ax", N, -0.2f, 0, 0, 0}},
          {"expected, apart but the vowel scored low",
           kExpected,
           [&](auto& w) {
             // The distance is set to apart first, so the low vowel score of -0.6 is the only sign
             // left.
             apart(w);
             p1(w, 0).gwpp_ = -0.6f;
           },
           {"r", N, -0.01f, 1, 0, 1},
           {"ax", N, -0.6f, 0, 0, 0}},
          {"expected, apart but an inserted phone ends the word",
           kExpected,
           [&](auto& w) {
             // The inserted phone lands at index 3, behind the written r, so the view at index 2
             // still shows the r that the rule judges.
             apart(w);
             mapping::phones_of(w[0]).push_back(ph("***", "r", I));
           },
           {"r", N, -0.01f, 1, 0, 1},
           {"ax", N, -0.2f, 0, 0, 0}},
          {"not expected, close: fixed as linked",
           kNotExpected,
           nullptr,
           {"r", N, -1.9f, 1, 1, 1},
           {"ax", N, -0.2f, 0, 0, 0}},
          {"not expected, apart: examined", kNotExpected, apart, {"r", N, -0.4f, 1, 0, 0}, {"ax", N, -0.2f, 0, 0, 0}},
          {"no information, close: accepted, linked",
           kOpen,
           nullptr,
           {"r", N, -0.01f, 1, 0, 1},
           {"ax", N, -0.2f, 0, 0, 0}},
          {"no information, apart: examined", kOpen, apart, {"r", N, -0.4f, 1, 0, 0}, {"ax", N, -0.2f, 0, 0, 0}},
          {"last phone heard as ao: nothing",
           kExpected,
           [](auto& w) { p0(w, 2).label = "ao"; },
           {"ao", N, -0.4f, 0, 0, 0},
           {"ax", N, -0.2f, 0, 0, 0}},
      });
}

// The chain runs the rules in order, and a phone examined by rule 1 is left
// alone by rules 3, 4 and 11.
TEST(LinkingRules, PhonesExaminedByTheFirstRuleAreLeftAlone) {
  const auto& sets = mapping::english_phone_sets();
  // Rule 3 would treat y with best label jh as a palatal under decision N.
  std::vector<pev::WordInfo> pal = {word("boy", {ph("b", "b"), ph("oy", "oy"), ph("y", "y", N, -0.6f)}, N, 0),
                                    word("yes", {ph("y", "y", N, -0.1f), ph("eh", "eh"), ph("s", "s")})};
  mapping::phones_of(pal[0])[2].hyp_label = "jh";
  // Copied before a rule runs, so that the single rule and the whole chain start from the same
  // words.
  std::vector<pev::WordInfo> alone = pal;
  mapping::apply_link_rule(LinkRule::kPalatal, alone, 0, sets);
  // Rule 3 alone does act on this pair, -0.6 - 1.5 = -2.1. Without this check the next one could
  // pass simply because the rule never applied.
  EXPECT_EQ(view(mapping::phones_of(alone[0])[2]), (PhoneView{"y", N, -2.1f, 1, 1, 1}));
  mapping::apply_link_rules(pal, 0, sets);
  // In the chain rule 1 comes first, finds y against y with no linking expected, and marks it
  // examined. Rule 3 then skips it and the score stays at -0.6.
  EXPECT_EQ(view(mapping::phones_of(pal[0])[2]), (PhoneView{"y", N, -0.6f, 1, 0, 0}));

  // Rules 4 and 11 at the next junction read the d that rule 1 examined as
  // the first phone of a one-phone word.
  for (const char* next : {"t", "ah"}) {
    // The middle word has a single phone, so the same d is the second phone of the first junction
    // and the first phone of the next. Rule 1 examines it against the d of "bid". Then t calls for
    // rule 4 and ah for rule 11, where 300 - 150 = 150 ms would count as close.
    std::vector<pev::WordInfo> w = {word("bid", {ph("b", "b"), ph("ih", "ih"), ph("d", "d", N, -0.1f, 100, 150)}, N, 0),
                                    word("d", {ph("d", "d", N, -0.1f, 150, 200)}, N, 0),
                                    word("x", {ph(next, next, N, -0.1f, 200, 300), ph("n", "n")})};
    std::vector<pev::WordInfo> single = w;
    mapping::apply_link_rule(next[0] == 't' ? LinkRule::kStopBeforeConsonant : LinkRule::kConsonantBeforeVowel, single,
                             0, sets);
    // w must still be untouched here, as it serves as the state before the rule; the chain may run
    // on it only afterwards.
    EXPECT_NE(view(mapping::phones_of(single[1])[0]), view(mapping::phones_of(w[1])[0])) << next;
    mapping::apply_link_rules(w, 0, sets);
    // Examined by rule 1 and nothing more: the score is still -0.1, neither halved by rule 4 nor
    // lowered by rule 11.
    EXPECT_EQ(view(mapping::phones_of(w[1])[0]), (PhoneView{"d", N, -0.1f, 1, 0, 0})) << next;
  }
}

}  // namespace
}  // namespace d2azer
