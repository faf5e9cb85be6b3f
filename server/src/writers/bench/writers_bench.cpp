// Writing and dumping result documents of 300 words: the chapter document
// with syllables and phones (the largest final result) and the partial
// result that real-time takes write after every chunk.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "testkit/records.h"
#include "writers/writers.h"

namespace {

using pev::testkit::phone;

// An English word of two syllables of three phones, frames from `start`.
pev::WordInfo word_at(int start, int i) {
  static const char* const kPhones[] = {"k", "ae", "t", "s", "ih", "t"};
  std::vector<pev::SyllableInfo> syllables;
  for (int s = 0; s < 2; ++s) {
    std::vector<pev::PhoneInfo> phones;
    for (int p = 0; p < 3; ++p) {
      phones.push_back(phone(kPhones[s * 3 + p], start, start + 4, 60.0f + static_cast<float>((i + p) % 40)));
      start += 4;
    }
    syllables.push_back(pev::testkit::syllable(phones));
  }
  pev::WordInfo w = pev::testkit::en_word("word" + std::to_string(i), syllables, 72.5f);
  w.stress.reference = i % 2;
  w.stress.detection[0] = 1;
  return w;
}

// 30 sentences of 10 words.
pev::ChapInfo chapter_of_300_words() {
  std::vector<pev::SentInfo> sentences;
  int frame = 0;
  for (int s = 0; s < 30; ++s) {
    std::vector<pev::WordInfo> words;
    for (int w = 0; w < 10; ++w) {
      words.push_back(word_at(frame, s * 10 + w));
      frame += 26;
    }
    sentences.push_back(pev::testkit::sentence(words, "ten words", "ten words", 80.0f));
  }
  return pev::testkit::chapter(sentences, 80.0f);
}

void BM_ChapterDocument300Words(benchmark::State& state) {
  pev::ChapInfo chapter = chapter_of_300_words();
  // The first pass fills the letter marks; later passes find them set.
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::object();
    pev::to_json(doc, chapter, 100, 0, 1.0f, "en-US", true, true, true, 1.0, "KK");
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ChapterDocument300Words)->Unit(benchmark::kMillisecond);

void BM_PartialDocument300Words(benchmark::State& state) {
  const pev::SentInfo sentence = chapter_of_300_words().sentences[0];
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::object();
    pev::to_partial_json(doc, sentence, 100, 0, 1.0f, "en-US", "sentence", 1.0);
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PartialDocument300Words)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
