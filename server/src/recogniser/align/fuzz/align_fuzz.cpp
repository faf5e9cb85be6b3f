// Drives every alignment with inputs built from the fuzzer's bytes: a
// lattice of alternative phone strings (sometimes with its lists or word
// starts corrupted), recognised phones, unit sequences and recite slots.
#include <cstdint>
#include <string>
#include <vector>

#include "recogniser/align/aligner.h"
#include "recogniser/align/tests/lattice.h"
#include "testkit/fuzzing/data_provider.h"

using pev::fuzzing::FuzzedDataProvider;

namespace {

using d2azer::testing_align::Alternatives;
using Strings = std::vector<std::string>;

// A small set makes matches and repeats frequent: "a1" and "a2" differ only in tone, "b" and "zh"
// carry none, and a heard list holding just "" is treated as nothing heard.
const Strings kPhones = {"a1", "a2", "a5", "b", "zh", "ang3", "ar3", "er2", "n", "i3", "", "h"};
const char* const kLangs[] = {"en-US", "zh-cmn-Hans-CN", "ja-JP", "fr-FR"};

std::string phone(FuzzedDataProvider& in) { return kPhones[in.ConsumeIntegralInRange<size_t>(0, kPhones.size() - 1)]; }

// Draws the length first, so the list may be empty, and any phone in it may be "".
Strings phones(FuzzedDataProvider& in, size_t max) {
  Strings out(in.ConsumeIntegralInRange<size_t>(0, max));
  for (std::string& p : out) p = phone(in);
  return out;
}

// Draws 0 and 4 leave the lattice as built, so the valid shape is still exercised.
void corrupt(FuzzedDataProvider& in, d2azer::testing_align::Lattice& l) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 1:
      // The size is checked first because size() - 1 would wrap on an empty list. In list i only
      // values 1 to i + 1 pass lattice_valid: in list 3 a 4 is accepted, a 0 or a 5 is rejected.
      if (!l.predecessors.empty())
        l.predecessors[in.ConsumeIntegralInRange<size_t>(0, l.predecessors.size() - 1)].push_back(
            in.ConsumeIntegral<uint8_t>());
      break;
    case 2:
      if (!l.predecessors.empty()) l.predecessors.pop_back();
      break;
    case 3:
      // Accepted only when the byte equals the number of reference phones, since the last word
      // start must be that number.
      l.word_starts.push_back(in.ConsumeIntegral<uint8_t>());
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // All draws share one run of bytes, so adding, removing or reordering one changes what a saved
  // input builds.
  FuzzedDataProvider in(data, size);
  const std::string lang = kLangs[in.ConsumeIntegralInRange<int>(0, 3)];
  // A reference "a1" heard as "b" costs one edit instead of two, but "b" heard as "a1" still costs
  // two. The lattice alignment looks only at which phones are listed, not at the weights.
  const d2azer::SimilarPhoneTable similar = {{"a1", {{{"b", 0.5f}}}}, {"zh", {{{"n", 0.2f}}, {{"h", 0.1f}}}}};
  d2azer::Aligner a(lang, nullptr, &similar, nullptr);

  std::vector<Alternatives> slots(in.ConsumeIntegralInRange<size_t>(0, 6));
  for (Alternatives& slot : slots) {
    slot.resize(in.ConsumeIntegralInRange<size_t>(1, 3));
    for (Strings& alt : slot) alt = phones(in, 4);
  }
  d2azer::testing_align::Lattice l = d2azer::testing_align::make_lattice(slots);
  corrupt(in, l);
  // Twelve phones leave room for a stretch said exactly again, which needs at least four phones
  // twice, so eight.
  const Strings hyp = phones(in, 12);
  Strings ref_side, hyp_side;
  std::vector<pev::ErrType> types;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  // The output lists can be reused between these calls because do_alignment clears them on entry,
  // before it checks the lattice.
  a.do_alignment(l.word_starts, l.predecessors, l.ref_phones, hyp, ref_side, hyp_side, types, spans);
  a.do_alignment(l.word_starts, l.predecessors, l.ref_phones, hyp, ref_side, hyp_side, types, spans,
                 d2azer::LatticeEnd::kAnyWordEnd);
  // As a text read aloud: sentence ends for some slots (fewer or more than
  // there are), either end.
  d2azer::ReadingOrder order;
  order.sentence_ends.resize(in.ConsumeIntegralInRange<size_t>(0, 8));
  // Set by index because vector<bool> gives no bool& to loop over.
  for (size_t k = 0; k < order.sentence_ends.size(); ++k) order.sentence_ends[k] = in.ConsumeBool();
  const d2azer::LatticeEnd end = in.ConsumeBool() ? d2azer::LatticeEnd::kWhole : d2azer::LatticeEnd::kAnyWordEnd;
  a.do_alignment(l.word_starts, l.predecessors, l.ref_phones, hyp, ref_side, hyp_side, types, spans, end, &order);
  a.do_alignment(phones(in, 8), hyp, ref_side, hyp_side, types);

  // Recite: slots of readings, state sized right or not.
  std::vector<Strings> readings(slots.size());
  size_t units = 0;
  for (size_t k = 0; k < slots.size(); ++k) {
    for (const Strings& alt : slots[k]) {
      std::string reading;
      // An empty phone inside a reading still adds its separator: "a1", "", "b" gives "a1  b" with
      // two spaces, yet counts as two units below.
      for (const std::string& p : alt) reading += (reading.empty() ? "" : " ") + p;
      readings[k].push_back(reading);
      Strings pieces;
      for (const std::string& p : alt) {
        if (!p.empty()) pieces.push_back(p);
      }
      // Counts the units of every alternative, not of one per slot: "a1 b" and "zh" in one slot
      // make three.
      units += pieces.size();
    }
  }
  const bool sized = in.ConsumeBool();
  // The unsized count is drawn without regard to the slots, so it may still happen to fit.
  a.recite_list_types_.assign(sized ? readings.size() : in.ConsumeIntegralInRange<size_t>(0, 3), 2);
  a.recite_unit_types_.assign(units, 2);
  a.recite_aligned_.assign(units, "");
  a.word_info_offset_ = in.ConsumeIntegralInRange<int64_t>(-2, 8);
  std::vector<int> index(units, -1);
  a.do_recite_alignment(readings, hyp, index, in.ConsumeBool());

  Strings ref_words = phones(in, 6);
  // Sized again because the recite call before used one entry per slot, while this one has one per
  // reference word.
  a.recite_list_types_.assign(ref_words.size(), 2);
  a.recite_aligned_.assign(ref_words.size(), "");
  std::vector<int> ref_index(ref_words.size(), -1), matched(hyp.size(), 0);
  a.do_en_recite_alignment(ref_words, hyp, ref_index, matched);
  return 0;
}
