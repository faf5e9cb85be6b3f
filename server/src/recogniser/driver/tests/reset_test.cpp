// Construction and reset: chunk geometry, phone sets, BPE ranks, tables,
// hot-word tries and their filter, recite preparation, reference copies,
// and the state a reset leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "recogniser/driver/tests/scripted.h"

namespace d2azer {
namespace {

using scripted::Rig;
using scripted::words_of;

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the path reaches a Rig. Binary mode keeps each newline as the single byte
// given. A second call with the same name replaces the content, hence a different name for each
// file here.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Unit ids of the children of a trie's root, sorted.
std::vector<uint64_t> root_units(const std::vector<uint64_t>& ids) {
  // Works on a copy and keeps duplicates, so comparing two results checks the number of root
  // children as well as their ids, whatever order the trie holds them in.
  std::vector<uint64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// The Rig's maps hold each unit's list index as decimal text, hence the conversion. A phone
// outside the list makes at() throw, which fails the test instead of comparing a made-up id.
uint64_t id_of(const Rig& rig, const std::string& phone) { return std::stoull(rig.phone_map.at(phone)); }

TEST(DriverReset, ChunkGeometry) {
  // chunk frames = right context + 3 stack + (chunk - 1) subsampling - 2;
  // bytes = (frames x 20 + 30) x 16; shortest chunk (sub x 40 - 20) x stack x 16.
  const struct {
    const char* name;
    int chunk_size;
    int frames, bytes, tail_samples;
    // Occurrences of the driver's tag in the error log: 0 where the chunk size is accepted, 1
    // where the default geometry replaces it.
    size_t error_lines;
  } cases[] = {
      {"defaults", 16, 67, 21920, 2240, 0},
      {"chunk of 8", 8, 35, 11680, 2240, 0},
      {"chunk of 1 has no step: the default geometry", 1, 67, 21920, 2240, 1},
      {"chunk of 0 is out of range", 0, 67, 21920, 2240, 1},
  };
  // The first row fixes the other terms: with right context 6, stack 1 and subsampling 4, a chunk
  // of 16 gives 6 + 3 + 15 x 4 - 2 = 67 frames and (67 x 20 + 30) x 16 = 21920 bytes. The shortest
  // chunk is (4 x 40 - 20) x 1 x 16 = 2240 samples whatever the chunk size.
  for (const auto& c : cases) {
    Rig rig("en-US", false, [&c](pev::Option& o) {
      o.decoding_chunk_size = c.chunk_size;
      // For a chunk of 1 the formula then gives 0 + 3 + 0 - 2 = 1 frame; a right context of 6
      // would make it 7 and the row would test a different geometry.
      o.encoder_subsampling_right_context = c.chunk_size == 1 ? 0 : 6;
    });
    rig.reset("sentence");
    EXPECT_EQ(rig.driver->chunk_frames_, c.frames) << c.name;
    EXPECT_EQ(rig.driver->chunk_bytes_, c.bytes) << c.name;
    EXPECT_EQ(rig.driver->min_tail_samples_, c.tail_samples) << c.name;
    EXPECT_EQ(rig.err.count("[asr::process]"), c.error_lines) << c.name << "\n" << rig.err.text.str();
  }
}

TEST(DriverReset, PhoneSetsInTheirOrder) {
  Rig rig;
  const Process& p = *rig.driver;
  // Size, both ends and one inner entry pin the order without repeating the whole list; the short
  // list of stops is compared in full.
  ASSERT_EQ(p.consonants_.size(), 28u);
  EXPECT_EQ(p.consonants_.front(), "b");
  EXPECT_EQ(p.consonants_[5], "dh");
  EXPECT_EQ(p.consonants_.back(), "dz");
  ASSERT_EQ(p.vowels_.size(), 20u);
  EXPECT_EQ(p.vowels_.front(), "aa");
  EXPECT_EQ(p.vowels_.back(), "uw");
  EXPECT_EQ(p.stops_, (std::vector<std::string>{"p", "b", "t", "d", "k", "g"}));
}

TEST(DriverReset, TablesAndBpeRanksAreReadOnceAtConstruction) {
  const std::string bpe = write_file("ranks.bpe", "#version: 0.2 merges\nh e\nl l\nhe ll\nhell o\nh e\n");
  const std::string weights = write_file("weights.txt", "ah\tax\t0.8\nah\tax\t0.9\n");
  const std::string similar = write_file("similar.txt", "ah\tax\t0.8\nah\taa\t0.5\n");
  // This path is not written, so opening it fails and the error branch runs.
  const std::string missing = ::testing::TempDir() + "no_forced_scores.txt";
  Rig rig("en-US", false, [&](pev::Option& o) {
    o.bpe_path = bpe;
    o.asr_ctc_weight_path = weights;
    o.asr_er_ctc_weight_path = similar;
    o.word_phone_force_improve_score_path = missing;
  });
  // No reset is called in this test, so whatever the tables hold was loaded by the constructor.
  const Process& p = *rig.driver;
  // The three-field header uses no rank; a repeated pair keeps its later rank.
  using Pair = std::pair<std::string, std::string>;
  // Five merge lines take ranks 0 to 4, but "h e" occurs twice: its rank 0 is replaced by 4,
  // leaving four pairs. The repeated line still uses up a number.
  EXPECT_EQ(p.bpe_ranks_.size(), 4u);
  EXPECT_EQ(p.bpe_ranks_.at(Pair("h", "e")), 4u);
  EXPECT_EQ(p.bpe_ranks_.at(Pair("l", "l")), 1u);
  EXPECT_EQ(p.bpe_ranks_.at(Pair("hell", "o")), 3u);
  EXPECT_FLOAT_EQ(p.asr_ctc_weights_.at("ah").at("ax"), 0.9f);
  // The alignments read the similar-phone table through their pointer.
  ASSERT_EQ(p.asr_er_ctc_weights_, &p.asr_er_ctc_weight_table_);
  EXPECT_EQ(p.asr_er_ctc_weights_->at("ah").size(), 2u);
  EXPECT_TRUE(p.force_scores_.empty());
  // Compares the whole error log, so the three files that exist must load without a line of their
  // own.
  EXPECT_EQ(rig.err.text.str(), "[post::load_word_phone_force_score_file] error open file : " + missing + "\n");
}

TEST(DriverReset, HotWordFilterOfThePhoneTrie) {
  // English: the lists of words with reference phones. Mandarin: the lists
  // of words in vocabulary and read without erhua.
  {
    Rig rig("en-US");
    auto words = words_of({"hello", "xyzzy", "cat"});
    // Flags and lists are paired by index: this one drops {"b iy"}, so "b" must be absent from the
    // root although "k", from the list after it, is present.
    words[1].no_ref_phones = true;
    rig.reset("sentence", words, 0, 0, {{"hh ah l ow"}, {"b iy"}, {"k ae t"}});
    EXPECT_EQ(root_units(rig.driver->search_.phone_root_ids()), root_units({id_of(rig, "hh"), id_of(rig, "k")}));
  }
  {
    Rig rig("zh-cmn-Hans-CN");
    auto words = words_of({"你", "儿", "马", "好"});
    words[1].er.reference = 1;
    words[2].err_type = pev::kErrOov;
    // Each list begins with a different phone, so the root's children tell exactly which lists
    // were let in: index 1 falls to the erhua flag and index 2 to the vocabulary error.
    rig.reset("sentence", words, 0, 0, {{"n i3"}, {"ar3"}, {"m a3"}, {"h ao3"}});
    EXPECT_EQ(root_units(rig.driver->search_.phone_root_ids()), root_units({id_of(rig, "n"), id_of(rig, "h")}));
  }
  {
    // More lists than words: the lists past the words are not walked.
    Rig rig("en-US");
    rig.reset("sentence", words_of({"hello"}), 0, 0, {{"hh ah"}, {"k ae t"}});
    EXPECT_EQ(root_units(rig.driver->search_.phone_root_ids()), root_units({id_of(rig, "hh")}));
  }
}

TEST(DriverReset, WordTrieOnlyWithTheWordBranch) {
  const std::string bpe = write_file("word_ranks.bpe", "h e\nl l\nhe ll\nhell o\n");
  for (bool two_output : {false, true}) {
    Rig rig("en-US", two_output, [&bpe](pev::Option& o) { o.bpe_path = bpe; });
    rig.reset("sentence", words_of({"hello"}), 0, 0, {{"hh ah l ow"}});
    const Process& p = *rig.driver;
    EXPECT_EQ(p.search_.phone_root_ids().size(), 1u) << two_output;
    if (two_output) {
      // "hello" merges into one piece, a word unit.
      ASSERT_EQ(p.search_.word_root_ids().size(), 1u);
      EXPECT_EQ(p.search_.word_root_ids()[0], std::stoull(rig.word_map.at("hello")));
    } else {
      EXPECT_TRUE(p.search_.word_root_ids().empty());
      // The word trie still has a root without the word branch, just no children, so it can be
      // dereferenced here.
      EXPECT_EQ(p.search_.word_tree().root->children.size(), 0u);
    }
    // Each beam starts at its trie's root.
    ASSERT_EQ(p.search_.phone.beam.size(), 1u);
    // Compared by address: the beam must point into the trie this reset built, not to a node of an
    // earlier one.
    EXPECT_EQ(p.search_.phone.beam[0].score.hotword_node, p.search_.phone_tree().root);
  }
}

TEST(DriverReset, RecitePreparation) {
  const std::vector<std::vector<std::string>> lists = {{"a b", "c"}, {"d"}, {}};
  const struct {
    const char* lang;
    bool two_output;
    const char* mode;
    bool prepared;
  } cases[] = {
      {"en-US", false, "recite", true},
      {"zh-cmn-Hans-CN", false, "recite", true},
      // Mandarin recite is mapped by the phone path's recite alignment with
      // the word branch on too.
      {"en-US", true, "recite", true},
      {"zh-cmn-Hans-CN", true, "recite", true},
      {"en-US", false, "sentence", false},
  };
  for (const auto& c : cases) {
    Rig rig(c.lang, c.two_output);
    // A stale value, so that the zero expected below has to come from the reset.
    rig.driver->recite_next_slot_ = 7;
    rig.reset(c.mode, words_of({"a", "d", "e"}), 0, 0, lists);
    const Process& p = *rig.driver;
    const std::string name = std::string(c.lang) + " " + c.mode + (c.two_output ? " two-output" : "");
    if (!c.prepared) {
      EXPECT_TRUE(p.recite_units_.empty()) << name;
      EXPECT_TRUE(p.recite_spans_.empty()) << name;
      EXPECT_TRUE(p.recite_unit_types_.empty()) << name;
      continue;
    }
    EXPECT_EQ(p.recite_units_, (std::vector<std::string>{"a", "b", "c", "d"})) << name;
    // A list without units ends one below its start.
    const std::vector<std::pair<uint64_t, uint64_t>> spans = {{0, 2}, {3, 3}, {4, 3}};
    EXPECT_EQ(p.recite_spans_, spans) << name;
    // Parentheses matter: this is four elements of value 2, one for each unit, while the next
    // check has one for each list.
    EXPECT_EQ(p.recite_unit_types_, std::vector<int>(4, 2)) << name;
    EXPECT_EQ(p.recite_list_types_, std::vector<int>(3, 2)) << name;
    EXPECT_EQ(p.recite_aligned_, std::vector<std::string>(4)) << name;
    EXPECT_EQ(p.recite_next_slot_, 0u) << name;
    // Only English recite with the word branch keeps a copy of the words.
    const bool copied = c.two_output && std::string(c.lang) == "en-US";
    EXPECT_EQ(p.recite_words_.size(), copied ? 3u : 0u) << name;
  }
}

TEST(DriverReset, AdvancedModesEmptyTheReferenceCopies) {
  const struct {
    const char* lang;
    const char* mode;
    bool emptied;
  } cases[] = {
      {"en-US", "qa", true},
      {"en-US", "freedom", true},
      {"en-US", "sentence", false},
      {"en-US", "recite", false},
      {"zh-cmn-Hans-CN", "recite", false},
      {"zh-cmn-Hans-CN", "topic", true},
      {"zh-cmn-Hans-CN", "poem", false},
  };
  for (const auto& c : cases) {
    Rig rig(c.lang);
    rig.reset(c.mode, words_of({"a", "b"}), 0, 0, {{"aa"}, {"b"}});
    EXPECT_EQ(rig.driver->ref_words_.empty(), c.emptied) << c.lang << " " << c.mode;
    EXPECT_EQ(rig.driver->ref_words_copy_.empty(), c.emptied) << c.lang << " " << c.mode;
    // The hot-word lists stay in every mode, even where the reference words are emptied.
    EXPECT_EQ(rig.driver->hotwords_.size(), 2u);
  }
}

TEST(DriverReset, EveryUtteranceStartsAfresh) {
  Rig rig;
  Process& p = *rig.driver;
  // Non-zero limits here, and another mode and word below, make anything surviving from the first
  // reset visible.
  rig.reset("sentence", words_of({"a"}), 800, 900);
  // Leave traces of an earlier utterance everywhere.
  p.offset_ms_ = 1234;
  p.processed_data_len_ = 640;
  p.segment_no_ = 3;
  p.segment_gaps_ = {{320, 40}};
  p.phones_ = {"aa"};
  p.all_timestamp_ = {4};
  p.phone_times_all_ = {{0, 40}};
  *p.all_ctc_probs_ = Tensor(std::vector<size_t>{1, 5, 3});
  p.pend_wav_data_ = {1, 2};
  p.vad_pend_wav_data_ = {1};
  p.searching_start_ = false;
  p.detection_ = 1;
  p.grammar_score_ = 55.0f;
  p.committed_word_result_ = "hello";
  p.word_info_offset_ = 4;
  // The scripted Search takes a zero count as the start of a segment, so a leftover 9 would make
  // it carry on with the earlier one.
  p.search_.phone.consumed = 9;
  rig.reset("word", words_of({"b"}), 0, 0);
  EXPECT_EQ(p.offset_ms_, 0);
  EXPECT_EQ(p.processed_data_len_, 0u);
  EXPECT_EQ(p.segment_no_, 1);
  EXPECT_TRUE(p.segment_gaps_.empty());
  EXPECT_TRUE(p.phones_.empty() && p.all_timestamp_.empty() && p.phone_times_all_.empty());
  EXPECT_EQ(p.all_ctc_probs_->dim(), 0u);
  EXPECT_TRUE(p.pend_wav_data_.empty() && p.vad_pend_wav_data_.empty());
  // True is the starting state: a new utterance begins by looking for its speech start, with
  // segment number 1.
  EXPECT_TRUE(p.searching_start_);
  EXPECT_EQ(p.detection_, 0);
  EXPECT_EQ(p.grammar_score_, 0.0f);
  EXPECT_TRUE(p.committed_word_result_.empty());
  EXPECT_EQ(p.word_info_offset_, 0);
  EXPECT_EQ(p.search_.phone.consumed, 0u);
  EXPECT_EQ(p.max_suffix_silence_ms_, 0);
  EXPECT_EQ(p.max_prefix_silence_ms_, 0);
  EXPECT_EQ(p.mode_, "word");
  EXPECT_EQ(p.ref_words_[0].label, "b");
  // The Rig installs this scripted detector after constructing the driver, so the count covers the
  // two resets and nothing the constructor did.
  EXPECT_EQ(rig.vad->resets, 2);  // one per reset
}

}  // namespace
}  // namespace d2azer
