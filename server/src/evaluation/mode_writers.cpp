/*
 * Fills a result document by looking the evaluation mode up in a table of callables that share one
 * signature. Each callable is handed both the chapter and its first sentence, uses the one its
 * writer works on, and unpacks from the shared settings the values that writer takes. The entry
 * point checks what the callables rely on, a first sentence and, for some modes, key points,
 * before it runs one.
 */
#include "evaluation/mode_writers.h"

#include <functional>
#include <unordered_map>

#include "writers/writers.h"

namespace pev {
namespace eval {

namespace {

using nlohmann::json;
using Writer = std::function<void(json&, ChapInfo&, SentInfo&, const WriterArgs&)>;

const std::unordered_map<std::string, Writer>& writer_table() {
  using Table = std::unordered_map<std::string, Writer>;
  // Built on the first call and held through a reference to a heap object that is not deleted, so
  // no destructor runs at exit and a late lookup still finds the table.
  static const Table& table = *new Table{
      {"phoneme",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         to_phoneme_json(r, s, a.scale, a.time_offset, a.ratio, a.lang, a.precision, a.dict_type, a.dict_input);
       }},
      {"word",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         // The second argument picks the overload: a SentInfo here, a ChapInfo in the "chapter"
         // entry.
         to_json(r, s, a.scale, a.time_offset, a.ratio, a.lang, a.precision, a.dict_type);
       }},
      {"wordspell",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         to_word_spell_json(r, s, a.scale, a.time_offset, a.ratio, a.lang, a.precision, a.dict_type);
       }},
      {"sentence",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         to_sent_json(r, s, a.scale, a.time_offset, a.ratio, a.lang, a.phonemes, a.precision, a.dict_type);
       }},
      {"chapter",
       [](json& r, ChapInfo& c, SentInfo&, const WriterArgs& a) {
         to_json(r, c, a.scale, a.time_offset, a.ratio, a.lang, a.phonemes, a.enable_fluency_dict, a.rhythm,
                 a.precision, a.dict_type);
       }},
      {"wordcheck",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         to_word_check_json(r, s, a.scale, a.time_offset, a.ratio, a.lang, a.precision, a.dict_type);
       }},
      {"sentencecheck",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         to_sent_check_json(r, s, a.scale, a.time_offset, a.ratio, a.lang, a.precision, a.dict_type);
       }},
      {"poem",
       [](json& r, ChapInfo& c, SentInfo&, const WriterArgs& a) {
         to_poem_json(r, c, a.scale, a.time_offset, a.ratio, a.lang, a.phonemes, a.precision, a.dict_type);
       }},
      {"recite",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         to_recite_json(r, s, a.scale, a.time_offset, a.ratio, a.lang, a.phonemes, a.enable_fluency_dict, a.precision,
                        a.dict_type);
       }},
      {"freedom",
       [](json& r, ChapInfo& c, SentInfo&, const WriterArgs& a) {
         // Precision comes before phonemes here, the reverse of the sentence and poem calls; bool
         // and double convert to each other silently, so a swap could compile unnoticed.
         to_freedom_json(r, c, a.scale, a.time_offset, a.ratio, a.lang, a.precision, a.phonemes, a.dict_type);
       }},
      {"qa", [](json& r, ChapInfo&, SentInfo& s,
                const WriterArgs& a) { to_qa_json(r, s, a.scale, a.time_offset, a.ratio, a.lang, a.precision); }},
      {"extchoice",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         to_qa_json(r, s, a.scale, a.time_offset, a.ratio, a.lang, a.precision);
       }},
      {"choice",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         // The points are dereferenced without a check here, so needs_points must name each mode
         // whose entry does this.
         to_choice_json(r, s, a.scale, a.time_offset, a.ratio, *a.points, a.lang, a.precision);
       }},
      {"topic",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         to_advanced_json(r, s, a.scale, a.time_offset, a.ratio, *a.points, a.lang, a.precision);
       }},
      {"retell",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         to_advanced_json(r, s, a.scale, a.time_offset, a.ratio, *a.points, a.lang, a.precision);
       }},
      {"elective",
       [](json& r, ChapInfo&, SentInfo& s, const WriterArgs& a) {
         to_elective_json(r, s, a.scale, a.time_offset, a.ratio, *a.points, a.lang, a.phonemes, a.precision,
                          a.dict_type);
       }},
  };
  return table;
}

bool needs_points(const std::string& mode) {
  return mode == "choice" || mode == "topic" || mode == "retell" || mode == "elective";
}

}  // namespace

bool write_mode_document(const std::string& mode, json& result, ChapInfo& chapter, const WriterArgs& args) {
  auto it = writer_table().find(mode);
  // A chapter without sentences is refused for the chapter-wide writers too, because front() below
  // is undefined on an empty vector.
  if (it == writer_table().end() || chapter.sentences.empty()) return false;
  if (needs_points(mode) && args.points == nullptr) return false;
  // The sentence is passed as a reference into the chapter, not a copy, so whatever a writer
  // changes in it stays in the caller's record.
  it->second(result, chapter, chapter.sentences.front(), args);
  return true;
}

}  // namespace eval
}  // namespace pev
