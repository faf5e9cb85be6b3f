// Scoring hot paths: the partial flow of a 300-word record (it runs after
// every chunk of a real-time take), the read-aloud flow of a 300-word
// chapter, answer matching of 5 answers x 20 words against 60 recognised
// words with a 5,000-entry synonym table, and the pronunciation search of a
// 6-part hyphenated word.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/option.h"
#include "pev/dict/zipdict.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "recogniser/align/aligner.h"
#include "testkit/dict_builder.h"
#include "testkit/records.h"
#include "testkit/scratch.h"

namespace {

using pev::WordInfo;

// The gop and duration tables get one row per entry, and the chapter's phones come from the same
// six, so each chapter phone has a row in both.
const char* const kPhones[] = {"k", "ae", "t", "s", "ow", "l"};

// Tables and a dictionary in a scratch folder (removed at exit), the packet
// and a scorer over them.
struct Bench {
  // Order matters here. Members are initialised as declared, so root can read scratch, and the
  // option is filled in before the scorer is built, because EvalType reads the language in its
  // constructor.
  Bench() : scratch("pev_scoring_bench_"), root(scratch.path()) {
    log = std::make_shared<spdlog::logger>("scoring_bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    option.lang = "en-US";
    std::string gop, durations;
    for (const char* p : kPhones) {
      gop += std::string(p) + "\t-2\n";
      durations += std::string(p) + " 0.1 0.01\n";
    }
    option.sent_phone_gop_file = write("gop.txt", gop);
    option.advanced_phone_gop_file = option.word_phone_gop_file = option.sent_phone_gop_file;
    option.sent_phone_duration_file = write("dur.txt", durations);
    option.advanced_phone_duration_file = option.word_phone_duration_file = option.sent_phone_duration_file;
    // With these rows as thresholds, a score of 57 lies between key 3 (55) and key 4 (60) and is
    // calibrated to (2 / 5 + 4) x 10 = 44.
    option.chap_overall_update =
        write("cal.txt", "-1 20\n0 30\n1 40\n2 50\n3 55\n4 60\n5 65\n6 70\n7 75\n8 80\n9 90\n");
    option.sent_overall_update = option.qa_overall_update = option.chap_overall_update;
    std::string synonyms;
    for (int i = 0; i < 5000; ++i) synonyms += "w" + std::to_string(i) + "\ts" + std::to_string(i) + "\n";
    option.synonym = write("syn.txt", synonyms);
    pev::dict_tool::Lexicon lexicon;
    for (const char* part : {"base", "ball", "foot", "hand", "snow", "play"}) {
      // Three pronunciations for each of the six parts give 3^6 = 729 possible combinations for
      // the hyphenated word.
      lexicon[part] = {{"'b ey s", "1 2 3"}, {"'k ae t s", "1 2 3 4"}, {"'s ow l", "1 2 3_4"}};
    }
    pev::dict_tool::BuildOptions build;
    pev::dict_tool::BuildReport report;
    option.cmu_dict_path = root + "dict.txt";
    std::ofstream out(option.cmu_dict_path, std::ios::binary);
    pev::dict_tool::write_dictionary(out, lexicon, build, report);
    // Closing flushes the dictionary to disk; without it init could open a file that is still
    // incomplete.
    out.close();
    dict.init(option.cmu_dict_path);
    packet = std::make_unique<pev::PostPacket>(&option, &dict, log, log);
    scorer = std::make_unique<pev::post::EvalType>(&option, log, log, packet.get());
  }
  // The temporary stream is destroyed at the end of its statement, so the file is flushed and
  // closed before the path is handed out.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = root + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  // Declared first and so destroyed last: the folder outlives the dictionary, packet and scorer.
  // The packet and scorer hold addresses of members declared above them, so keep this order.
  pev::testdata::ScratchDir scratch;
  std::string root;  // ends with '/'
  pev::Logger log;
  pev::Option option;
  pev::dict::ZipDict dict;
  std::unique_ptr<pev::PostPacket> packet;
  std::unique_ptr<pev::post::EvalType> scorer;
};

// Built on the first call and shared by all benchmarks, which call it before their timed loop so
// that setup is not measured. State set on the scorer carries over to later benchmarks.
Bench& bench() {
  static Bench b;
  return b;
}

// 300 words of three phones each, a sentence end every 12 words.
pev::ChapInfo chapter_of_300_words() {
  pev::ChapInfo c;
  c.reset();
  // Running time in frames. A word takes 3 x 9 frames plus a gap of 5, so word i starts at frame
  // 32 x i and the chapter spans 9,600 frames.
  int t = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<pev::PhoneInfo> phones;
    for (int k = 0; k < 3; ++k) {
      // Words 5, 22, 39 and so on have all three phones marked as replaced, so the error paths get
      // work too.
      pev::PhoneInfo p = pev::testkit::phone(kPhones[(i + k) % 6], t, t + 9, 0, i % 17 == 5 ? pev::kErrReplace : 0);
      p.gwpp_ = -0.2f * static_cast<float>((i + k) % 7);
      phones.push_back(p);
      t += 9;
    }
    WordInfo w = pev::testkit::holder_word("word" + std::to_string(i % 40), phones, 0);
    // True for words 11, 23, ... 299, which makes 25 sentences with no words left over after the
    // last end.
    w.sent_end = i % 12 == 11;
    c.sentences[0].words.push_back(w);
    t += 5;
  }
  return c;
}

void BM_PartialFlow300Words(benchmark::State& state) {
  Bench& b = bench();
  // Built once and passed to every iteration, so later rounds work on a record that has already
  // been through the flow.
  pev::ChapInfo chapter = chapter_of_300_words();
  const std::atomic<bool> running{true};
  for (auto _ : state) {
    b.scorer->partialprocess(&running, chapter, "chapter", 20, 400);
    benchmark::DoNotOptimize(chapter.sentences[0].score);
  }
}
BENCHMARK(BM_PartialFlow300Words)->Unit(benchmark::kMicrosecond);

// Includes copying the 300-word record, which the flow extends with the
// split sentences. Argument 0: no audio (scores only); 1: the take's 97 s of
// audio, whose pitch and energy are tracked for every split sentence.
void BM_ReadAloudChapter300Words(benchmark::State& state) {
  Bench& b = bench();
  const pev::ChapInfo original = chapter_of_300_words();
  std::vector<int16_t> samples(state.range(0) != 0 ? static_cast<size_t>(300 * 32 + 100) * 160 : 0);
  // A repeatable pattern within -2000..1999, so runs are comparable and the cast to 16 bits cannot
  // overflow.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 7919) % 4000) - 2000;
  const std::atomic<bool> running{true};
  for (auto _ : state) {
    pev::ChapInfo chapter = original;
    pev::AudioInfo audio;
    b.scorer->process(&running, chapter, audio, samples, "chapter", 20, false, 400);
    benchmark::DoNotOptimize(chapter.sentences.back().score);
  }
}
BENCHMARK(BM_ReadAloudChapter300Words)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AnswerMatching5x20Against60(benchmark::State& state) {
  Bench& b = bench();
  // The mode stays set on the shared scorer after this benchmark ends.
  b.scorer->set_mode("qa");
  std::vector<pev::AnswerInfo> answers(5);
  for (size_t a = 0; a < answers.size(); ++a) {
    for (int i = 0; i < 20; ++i) {
      answers[a].words.push_back(pev::testkit::holder_word("w" + std::to_string(a * 20 + i), {}, 0));
    }
  }
  std::vector<WordInfo> recognised;
  for (int i = 0; i < 60; ++i) {
    // Every third word is the synonym form. Answer 0 (w0 to w19) therefore finds 7 of its words,
    // w0, w3, ... w18, only through the synonym table, while answers 3 and 4 (w60 to w99) have no
    // counterpart at all.
    recognised.push_back(pev::testkit::holder_word(i % 3 == 0 ? "s" + std::to_string(i) : "w" + std::to_string(i),
                                                   {pev::testkit::phone("k", i, i + 1, 0)}, 0));
  }
  const d2azer::Aligner aligner("en-US", b.log, nullptr, nullptr);
  for (auto _ : state) {
    int index = -1;
    benchmark::DoNotOptimize(b.scorer->calc_1best_hit_ratio(aligner, answers, recognised, index));
  }
}
BENCHMARK(BM_AnswerMatching5x20Against60)->Unit(benchmark::kMicrosecond);

void BM_NeedDoAlignSixParts(benchmark::State& state) {
  Bench& b = bench();
  WordInfo w = pev::testkit::holder_word("base-ball-foot-hand-snow-play", {}, 0);
  // Pronunciations 1, 2, 3, 1, 2, 3 of the six parts joined: 20 phones, so a full match exists but
  // is not the first combination.
  const std::string ref = "b ey s k ae t s s ow l b ey s k ae t s s ow l";
  for (auto _ : state) {
    // Fresh outputs in each round keep results from piling up across iterations.
    pev::SyllableTokens index, letters;
    std::string spelling;
    benchmark::DoNotOptimize(b.packet->need_do_align(w, ref, index, letters, spelling));
  }
}
BENCHMARK(BM_NeedDoAlignSixParts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
