// Post-processing files: configuration, punctuation network, text tables and
// number resources.
#include <cstring>
#include <filesystem>
#include <sstream>

#include "testkit/model_folder/context.h"
#include "testkit/post_files.h"
#include "tools/bpe/bpe.h"
#include "tools/common/status.h"

namespace pev {
namespace testdata {

// Builds the post-processing files as strings in memory, then writes them out with a configuration
// that names them. write_asrpost_part calls write_post_files, whose add_ helpers each put contents
// and configuration lines into one PostFolder; the files go to disk first and the configuration
// last. The vocabulary file, the rows of the network's embedding and the BPE merges come from the
// same word list, so the order of that list must stay the same for all of them. The network is
// either random, for a chosen size, or set by hand so that its punctuation can be predicted.
const std::vector<std::string> kCommaWordsEn = {"but", "so"};
const std::vector<std::string> kCommaWordsZh = {"但", "可"};

namespace {

const char kUnknown[] = "<UNK>";
const char kEnd[] = "</S>";

const char* const kEnglishWords[] = {
    "hello",   "world",  "i",    "live",  "in",     "london", "my",   "phd",  "yes", "do",     "what",
    "a",       "bad",    "day",  "damn",  "colour", "is",     "good", "the",  "it",  "twenty", "five",
    "apples",  "have",   "nasa", "was",   "and",    "not",    "we",   "met",  "at",  "ten",    "paid",
    "dollars", "thesis", "well", "known", "fact",   "ok",     "no",   "maybe"};
const char* const kChineseWords[] = {"你", "好", "我", "们", "的", "是", "很", "人", "坏", "他", "岁",
                                     "今", "天", "中", "国", "有", "三", "个", "苹", "果", "二", "十"};

// Tags of the punctuation vocabulary, in id order.
const char* const kTags[] = {"_SPACE", ",COMMA", ".PERIOD", "?QUESTIONMARK"};
// Must equal the length of kTags. The order of the tags also fixes the columns of Wy and the
// entries of by in hand_made_network.
constexpr int kTagCount = 4;

const char kEnglishConversion[] =
    "TAGDEF\tUNKNOWN\t<UNK>\nTAGDEF\tEOS\t</S>\nTAGDEF\tSPACE\t_SPACE\nTAGDEF\tPERIOD\t.PERIOD\n"
    "CONVERT\t,COMMA\t,\nCONVERT\t.PERIOD\t.\nCONVERT\t?QUESTIONMARK\t?\n";
// Unlike the English table, this one maps to full-width marks and has no TAGDEF line for PERIOD.
const char kChineseConversion[] =
    "TAGDEF\tUNKNOWN\t<UNK>\nTAGDEF\tEOS\t</S>\nTAGDEF\tSPACE\t_SPACE\n"
    "CONVERT\t,COMMA\t，\nCONVERT\t.PERIOD\t。\nCONVERT\t?QUESTIONMARK\t？\n";

const char kNumberMap[] =
    "zero 零\none 一\ntwo_yao 幺\ntwo 二\ntwo_liang 两\nthree 三\nfour 四\nfive 五\nsix 六\nseven 七\n"
    "eight 八\nnine 九\nten 十\nhundred 百\nthousand 千\nyear 年\nmouth 月\nday 日\nnumber 号\nhour 时\n"
    "minute 分\nsecond 秒\nspot 点\npercent 百分之\none_hundred_percent 百分之百\nof 之\nman 男\nwoman 女\n"
    "rice 米\ngram 克\nvolt 伏\nwatt 瓦\nweight_jin 斤\n";

// The number of values is the product of the dimensions: {2, 4} gives 8.
PuncTensor filled(const std::string& name, std::vector<int> shape, float value) {
  size_t n = 1;
  for (int d : shape) n *= static_cast<size_t>(d);
  return {name, std::move(shape), std::vector<float>(n, value)};
}

PuncTensor random_tensor(const std::string& name, std::vector<int> shape, Values& values) {
  PuncTensor t = filled(name, std::move(shape), 0.0f);
  for (float& v : t.values) v = values.next();
  return t;
}

// Sets element (r, c) of a 2-D tensor.
void set(PuncTensor& t, int r, int c, float v) { t.values[static_cast<size_t>(r * t.shape[1] + c)] = v; }

// Uses the tensor names and order of hand_made_network, with one width for embedding and state. A
// single generator runs through all tensors, so moving or adding one changes the values of those
// after it for the same seed.
std::vector<PuncTensor> random_network(int width, int vocab, int tags, unsigned seed) {
  Values values(seed);
  const int e = width, h = width;
  std::vector<PuncTensor> t;
  t.push_back(random_tensor("src_embedding", {vocab, e}, values));
  for (const char* p : {"gru0_f/", "gru0_b/"}) {
    const std::string prefix = p;
    t.push_back(random_tensor(prefix + "W_x", {e, 2 * h}, values));
    t.push_back(random_tensor(prefix + "W_h", {h, 2 * h}, values));
    t.push_back(random_tensor(prefix + "b", {2 * h}, values));
    t.push_back(random_tensor(prefix + "Wh_x", {e, h}, values));
    t.push_back(random_tensor(prefix + "Wh_h", {h, h}, values));
    t.push_back(random_tensor(prefix + "b_h", {h}, values));
  }
  // Inputs are 2 * h wide here because this GRU reads the forward and backward encoder states side
  // by side.
  t.push_back(random_tensor("gru1/W_x", {2 * h, 2 * h}, values));
  t.push_back(random_tensor("gru1/W_h", {h, 2 * h}, values));
  t.push_back(random_tensor("gru1/b", {2 * h}, values));
  t.push_back(random_tensor("gru1/Wh_x", {2 * h, h}, values));
  t.push_back(random_tensor("gru1/Wh_h", {h, h}, values));
  t.push_back(random_tensor("gru1/b_h", {h}, values));
  t.push_back(random_tensor("Wa_c", {2 * h, 2 * h}, values));
  t.push_back(random_tensor("ba", {2 * h}, values));
  t.push_back(random_tensor("Wa_h", {h, 2 * h}, values));
  t.push_back(random_tensor("Wa_y", {2 * h}, values));
  t.push_back(random_tensor("Wf_c", {2 * h, h}, values));
  t.push_back(random_tensor("Wf_f", {h, h}, values));
  t.push_back(random_tensor("Wf_h", {h, h}, values));
  t.push_back(random_tensor("bf", {h}, values));
  t.push_back(random_tensor("Wy", {h, tags}, values));
  t.push_back(random_tensor("by", {tags}, values));
  return t;
}

// Merges that keep every word whole: for each word in turn, the pair its
// pieces start with is added (as the last rank) until the word is one
// piece. Later merges never change an earlier word, which only ever meets
// lower ranks.
std::string whole_word_merges(const std::vector<std::string>& words) {
  vorozeruduv::bpe::BpeRanks ranks;
  vorozeruduv::bpe::BpeRules rules;
  rules.rank_below_table_size = true;
  std::string merges = "#version: 0.2\n";
  for (const std::string& w : words) {
    std::vector<std::string> pieces;
    while (vorozeruduv::bpe::bpe_encode(pieces, w, ranks, rules)) {
      // Read before the insertion, so the first merge gets rank 0 and the ranks follow the order
      // of the lines. A word that starts as three pieces needs at most two new merges; a repeated
      // word needs none, being one piece already.
      const uint64_t rank = ranks.size();
      ranks[{pieces[0], pieces[1]}] = rank;
      merges += pieces[0] + " " + pieces[1] + "\n";
    }
  }
  return merges;
}

// A token's id is its position in the list: in the English vocabulary "<UNK>" is 0, "</S>" is 1
// and "but" is 2, written as "but", a tab and "2".
std::string vocab_lines(const std::vector<std::string>& tokens) {
  std::string text;
  for (size_t i = 0; i < tokens.size(); ++i) text += tokens[i] + "\t" + std::to_string(i) + "\n";
  return text;
}

// File contents of the folder, by file name, and the configuration lines.
struct PostFolder {
  std::vector<std::pair<std::string, std::string>> files;
  std::string conf;

  // Stores the contents and the configuration line together, so the configuration names no file
  // that is not also queued for writing.
  void add(const char* key, const char* file, std::string content) {
    files.emplace_back(file, std::move(content));
    conf += std::string(key) + "\t" + file + "\n";
  }
};

// The source vocabulary of the folder's network.
std::vector<std::string> source_words(const PostFilesSpec& spec) {
  // Both kinds of list begin with the unknown and end tokens, which write_post_files relies on
  // when it drops the first two entries. With a random width, a random_vocab of 3 gives five
  // words: the two tokens, then w0, w1 and w2.
  if (spec.random_width <= 0) return post_source_words(spec.lang);
  std::vector<std::string> words = {kUnknown, kEnd};
  for (int i = 0; i < spec.random_vocab; ++i) words.push_back("w" + std::to_string(i));
  return words;
}

// The same word list gives the network its embedding rows and the vocabulary file its ids, so row
// i belongs to id i. The tag file does the same for the output columns.
void add_punctuation(PostFolder& f, const PostFilesSpec& spec, bool zh) {
  const std::vector<std::string> words = source_words(spec);
  const std::vector<PuncTensor> network =
      spec.random_width > 0 ? random_network(spec.random_width, static_cast<int>(words.size()), kTagCount, spec.seed)
                            : hand_made_network(words, kEnd, zh ? kCommaWordsZh : kCommaWordsEn);
  f.add("model_path", kPuncWeightFile, punc_weight_bytes(network));
  f.add("src_vocab", kPuncSrcVocabFile, vocab_lines(words));
  f.add("punc_vocab", kPuncTagVocabFile, vocab_lines(std::vector<std::string>(kTags, kTags + kTagCount)));
  f.add("punc_conv_path", kPuncConvFile, zh ? kChineseConversion : kEnglishConversion);
}

void add_text_stages(PostFolder& f, bool zh) {
  if (zh) {
    f.add("profanity_path", kProfanityFile, "坏\n笨蛋\n");
    f.add("replaces_path", kReplacesFile, "中国\t中华\n");
    return;
  }
  // The replaces line that begins with its tab has nothing to find.
  f.add("profanity_path", kProfanityFile, "damn\nbad\n");
  f.add("replaces_path", kReplacesFile, "colour\tcolor\ngonna\tgoing to\n\tignored\n");
  f.add("truecase_path", kTrueCaseFile, "London\nNASA\nPhD thesis\nhello\niPhone\n");
}

// English gets only the table of special characters; Chinese gets that table and four more
// resources.
void add_numbers(PostFolder& f, bool zh) {
  if (!zh) {
    f.add("spe_chara_path", kSpecialCharFile, "dollars\t$\ndollar\t$\neuros\t€\npounds\t￡\npercent\t%\n");
    return;
  }
  f.add("num_term_path", kNumTermFile, "一心一意\n三心二意\n十全十美\n");
  f.add("num_word_path", kNumLinkFile, "点\n到\n比\n至\n");
  f.add("map_zh_path", kNumMapFile, kNumberMap);
  f.add("name_path", kNumNameFile, "张三\n老\n");
  f.add("spe_chara_path", kSpecialCharFile, "度\t°\n加\t+\n减\t-\n等于\t=\n乘\t×\n");
}

}  // namespace

// A language other than "zh-CN" gets the English words. The comma words are not repeated in the
// longer lists, so each word has a single id; keep it so when adding words.
std::vector<std::string> post_source_words(const std::string& lang) {
  const bool zh = lang == "zh-CN";
  std::vector<std::string> words = {kUnknown, kEnd};
  const std::vector<std::string>& comma = zh ? kCommaWordsZh : kCommaWordsEn;
  words.insert(words.end(), comma.begin(), comma.end());
  if (zh) {
    words.insert(words.end(), std::begin(kChineseWords), std::end(kChineseWords));
  } else {
    words.insert(words.end(), std::begin(kEnglishWords), std::end(kEnglishWords));
  }
  return words;
}

std::string post_lang(const std::string& tag) { return is_zh(tag) ? "zh-CN" : "en-US"; }

// Appends the float's bits lowest byte first, whatever the host's byte order: 1.0f is 0x3F800000
// and becomes 00 00 80 3F.
void append_float(std::string& bytes, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// Writes the tensors one after another with no header or total count. Lengths, dimensions and
// value counts are stored as floats too, which hold whole numbers exactly up to 2^24. The tensor
// "by" with four values takes 34 bytes: 4 for the name's length, 2 for the name, 4 each for rank,
// dimension and value count, and 16 for the values.
std::string punc_weight_bytes(const std::vector<PuncTensor>& tensors) {
  std::string bytes;
  for (const PuncTensor& t : tensors) {
    append_float(bytes, static_cast<float>(t.name.size()));
    bytes += t.name;
    append_float(bytes, static_cast<float>(t.shape.size()));
    for (int d : t.shape) append_float(bytes, static_cast<float>(d));
    append_float(bytes, static_cast<float>(t.values.size()));
    for (float v : t.values) append_float(bytes, v);
  }
  return bytes;
}

std::vector<PuncTensor> hand_made_network(const std::vector<std::string>& source_words, const std::string& end_token,
                                          const std::vector<std::string>& comma_words) {
  // Embedding width 2, GRU width 2, four tags (space, comma, full stop,
  // question mark). Embedding rows: ordinary words (0, 0), comma words
  // (1, 0), the end token (0, 1).
  const int v = static_cast<int>(source_words.size()), e = 2, h = 2, m = kTagCount;
  std::vector<PuncTensor> t;
  PuncTensor embedding = filled("src_embedding", {v, e}, 0.0f);
  // Words that match neither test, the unknown token among them, keep their zero row and so lead
  // to a space.
  for (int i = 0; i < v; ++i) {
    const std::string& w = source_words[static_cast<size_t>(i)];
    for (const std::string& c : comma_words) {
      if (w == c) set(embedding, i, 0, 1.0f);
    }
    if (w == end_token) set(embedding, i, 1, 1.0f);
  }
  t.push_back(embedding);
  // Every GRU: gates from the bias only, the update gate shut (sigmoid(-30)),
  // so the state is tanh(3 x) of the current input alone.
  auto gru = [&](const std::string& p, int in, bool forward_half_only) {
    t.push_back(filled(p + "W_x", {in, 2 * h}, 0.0f));
    t.push_back(filled(p + "W_h", {h, 2 * h}, 0.0f));
    // One bias for each of the 2 * h gate columns. The first two leave the other gate at
    // sigmoid(0) = 0.5, which has no effect because Wh_h is zero and the previous state never
    // enters the candidate.
    t.push_back({p + "b", {2 * h}, {0.0f, 0.0f, -30.0f, -30.0f}});
    PuncTensor candidate = filled(p + "Wh_x", {in, h}, 0.0f);
    // Sets elements (0, 0) and (1, 1), passing each input straight to its own state unit. In gru1,
    // rows 2 and 3 stay zero, so the backward half is ignored.
    for (int j = 0; j < h && (forward_half_only || j < in); ++j) set(candidate, j, j, 3.0f);
    t.push_back(candidate);
    t.push_back(filled(p + "Wh_h", {h, h}, 0.0f));
    t.push_back(filled(p + "b_h", {h}, 0.0f));
  };
  gru("gru0_f/", e, false);
  gru("gru0_b/", e, false);
  gru("gru1/", 2 * h, true);  // reads the forward half of the encoder state
  // Zero attention weights score every source position alike; the resulting context does not
  // matter, as Wf_c multiplies it by zero.
  t.push_back(filled("Wa_c", {2 * h, 2 * h}, 0.0f));
  t.push_back(filled("ba", {2 * h}, 0.0f));
  t.push_back(filled("Wa_h", {h, 2 * h}, 0.0f));
  t.push_back(filled("Wa_y", {2 * h}, 0.0f));     // stored flat; the reader makes it a column
  t.push_back(filled("Wf_c", {2 * h, h}, 0.0f));  // no attention context in the output
  t.push_back(filled("Wf_f", {h, h}, 0.0f));
  t.push_back(filled("Wf_h", {h, h}, 0.0f));
  t.push_back(filled("bf", {h}, 0.0f));
  // Scores: space 1, comma 4 * s0, full stop 4 * s1, question mark -1, with
  // the decoder state s about 0.995 of the next word's embedding row.
  PuncTensor wy = filled("Wy", {h, m}, 0.0f);
  set(wy, 0, 1, 4.0f);
  set(wy, 1, 2, 4.0f);
  t.push_back(wy);
  // In tag order, a comma word scores about 1, 3.98, 0, -1 and gets a comma; the end token scores
  // 1, 0, 3.98, -1 and gets a full stop; an ordinary word scores 1, 0, 0, -1 and gets a space. The
  // question mark always stays below the space.
  t.push_back({"by", {m}, {1.0f, 0.0f, 0.0f, -1.0f}});
  return t;
}

// Returns 0, or kErrFileMissing with the path that could not be written in `error`. Files already
// written stay in place after a failure.
int write_post_files(const std::string& dir, const PostFilesSpec& spec, std::string& conf_path, std::string& error) {
  const bool zh = spec.lang == "zh-CN";
  PostFolder f;
  f.conf = "# post-processing configuration (test data)\nlang\t" + spec.lang + "\n";
  // Zero or a negative length leaves the key out of the configuration.
  if (spec.max_seq_len > 0) f.conf += "max_seq_len\t" + std::to_string(spec.max_seq_len) + "\n";
  f.conf += "punc_unit\tword\n";
  if (spec.punctuation) add_punctuation(f, spec, zh);
  if (spec.text_stages) add_text_stages(f, zh);
  if (spec.numbers) add_numbers(f, zh);
  if (spec.bpe && !zh) {
    std::vector<std::string> words = source_words(spec);
    words.erase(words.begin(), words.begin() + 2);  // not the unknown and end tokens
    f.add("bpe_vocab", kPostBpeFile, whole_word_merges(words));
  }
  std::error_code ec;
  // The error code overload reports failure without throwing, and a folder that exists already is
  // no error. The result is checked below, so a failure is noticed even when no files are queued.
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path root(dir);
  for (const auto& file : f.files) {
    if (!write_text(root / file.first, file.second)) {
      error = "cannot write " + (root / file.first).string();
      return pev::kErrFileMissing;
    }
  }
  // Written last, after every file it names has been written.
  conf_path = (root / kPostConfFile).string();
  if (ec || !write_text(conf_path, f.conf)) {
    error = "cannot write " + conf_path;
    return pev::kErrFileMissing;
  }
  return 0;
}

// Without post-processing neither the files nor the option line are written. The option holds a
// path relative to the model folder, while the files are written under the folder's full root.
int write_asrpost_part(FolderContext& ctx) {
  if (!ctx.spec.post_processing) return 0;
  PostFilesSpec spec;
  spec.lang = post_lang(ctx.spec.tag);
  std::string conf_path;
  std::string error;
  if (write_post_files((ctx.root / "post").string(), spec, conf_path, error) != 0)
    return ctx.fail(pev::kErrFileMissing, error);
  ctx.options << "post-conf-path=post/" << kPostConfFile << "\n";
  return 0;
}

}  // namespace testdata
}  // namespace pev
