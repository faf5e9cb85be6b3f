#include "asrpost/punc/cpu_punc.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <utility>

#include "asrpost/punc/cpu_resource.h"
#include "tools/common/common.h"
#include "tools/common/log.h"
#include "tools/common/status.h"

namespace punc {

namespace {

using nuvex::TensorCpu;

std::string shape_text(const TensorCpu& t) {
  std::string s = "[";
  for (size_t i = 0; i < t.shape().size(); ++i) s += (i ? ", " : "") + std::to_string(t.shape()[i]);
  return s + "]";
}

// One tensor the network reads, with the rows and columns it must have (a
// bias is one row).
struct Expected {
  std::string name;
  int rows;
  int cols;
};

std::vector<Expected> network_shapes(int e, int h, int m) {
  std::vector<Expected> list;
  for (const char* enc : {"gru0_f/", "gru0_b/"}) {
    const std::string p = enc;
    list.push_back({p + "W_x", e, 2 * h});
    list.push_back({p + "W_h", h, 2 * h});
    list.push_back({p + "b", 1, 2 * h});
    list.push_back({p + "Wh_x", e, h});
    list.push_back({p + "Wh_h", h, h});
    list.push_back({p + "b_h", 1, h});
  }
  list.push_back({"gru1/W_x", 2 * h, 2 * h});
  list.push_back({"gru1/W_h", h, 2 * h});
  list.push_back({"gru1/b", 1, 2 * h});
  list.push_back({"gru1/Wh_x", 2 * h, h});
  list.push_back({"gru1/Wh_h", h, h});
  list.push_back({"gru1/b_h", 1, h});
  list.push_back({"ba", 1, 2 * h});
  list.push_back({"Wa_h", h, 2 * h});
  list.push_back({"Wa_y", 2 * h, 1});
  list.push_back({"Wf_c", 2 * h, h});
  list.push_back({"Wf_f", h, h});
  list.push_back({"Wf_h", h, h});
  list.push_back({"bf", 1, h});
  list.push_back({"Wy", h, m});
  return list;
}

// A word piece that the next piece continues ("quic@@" of "quic@@ k").
bool continues_word(const std::string& piece) {
  return piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "@@") == 0;
}

// Words a window reads beyond the tags it writes: the tag of a word next to
// the window's end would be read against the end token, as if the text
// ended there, instead of against the words that follow.
size_t right_context(size_t window) { return window < 2 ? 0 : std::max<size_t>(1, window / 4); }

// Where the tags of the window [start, stop) end when more words follow:
// after a word's last piece, as late as leaves the right context; failing
// that, at the first word end within the context (never at the window's
// end); a window inside one word's pieces ends at its right context.
size_t tags_end(const std::vector<std::string>& words, size_t start, size_t stop, size_t context) {
  const size_t latest = std::max(start + 1, stop - context);
  for (size_t cut = latest; cut > start; --cut) {
    if (!continues_word(words[cut - 1])) return cut;
  }
  for (size_t cut = latest + 1; cut < stop; ++cut) {
    if (!continues_word(words[cut - 1])) return cut;
  }
  return latest;
}

// Tag texts written after Latin words in Chinese text.
const std::pair<const char*, const char*> kLatinPunctuation[] = {
    {"。", ". "}, {"，", ", "}, {"？", "? "}, {"！", "! "}};

}  // namespace

CpuPunc::CpuPunc(int max_seq_len, std::string end_token)
    : max_seq_len_(max_seq_len), end_token_(std::move(end_token)) {}

CpuPunc::~CpuPunc() = default;

int CpuPunc::load(const char* weight_path, const char* src_vocab_path, const char* punc_vocab_path) {
  loaded_ = false;
  load_error_.clear();
  src_vocab_.load(src_vocab_path);
  punc_vocab_.load(punc_vocab_path);
  const int rc = CpuResource().load_weight(weight_path, weights_, &load_error_);
  gru_.reset(new nuvex::CpuGru(&weights_));
  if (rc != pev::kOk) {
    load_error_ = "punctuation weights: " + load_error_;
    return rc;
  }
  load_error_ = check_network();
  if (!load_error_.empty()) return pev::kErrBadData;
  loaded_ = true;
  return pev::kOk;
}

std::string CpuPunc::check_network() const {
  if (max_seq_len_ < 2) return "max_seq_len must be at least 2";
  const TensorCpu* embedding = weights_.find("src_embedding");
  const TensorCpu* wa_c = weights_.find("Wa_c");
  const TensorCpu* by = weights_.find("by");
  for (const auto& named :
       {std::make_pair("src_embedding", embedding), std::make_pair("Wa_c", wa_c), std::make_pair("by", by)}) {
    if (named.second == nullptr) return std::string("punctuation weights: tensor \"") + named.first + "\" missing";
  }
  const int e = embedding->cols();
  const int h = wa_c->cols() / 2;
  const int m = by->cols();
  if (wa_c->cols() % 2 != 0 || h < 1 || wa_c->rows() != 2 * h) {
    return "punctuation weights: tensor \"Wa_c\" has shape " + shape_text(*wa_c) + ", expected [2H, 2H]";
  }
  if (by->rows() != 1 || m < 1) return "punctuation weights: tensor \"by\" has shape " + shape_text(*by);
  for (const Expected& x : network_shapes(e, h, m)) {
    const TensorCpu* t = weights_.find(x.name);
    if (t == nullptr) return "punctuation weights: tensor \"" + x.name + "\" missing";
    if (t->rows() != x.rows || t->cols() != x.cols) {
      return "punctuation weights: tensor \"" + x.name + "\" has shape " + shape_text(*t) + ", expected [" +
             std::to_string(x.rows) + ", " + std::to_string(x.cols) + "]";
    }
  }
  const int rows = embedding->rows();
  for (const auto& kv : src_vocab_.token_to_id) {
    if (kv.second < 0 || kv.second >= rows) {
      return "punctuation source vocabulary: id " + std::to_string(kv.second) + " of \"" + kv.first +
             "\" is not a row of \"src_embedding\"";
    }
  }
  return std::string();
}

int CpuPunc::parse_conversion_file(const std::string& path) {
  if (path.empty()) return pev::kOk;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    vorozeruduv::common::warn("conversion file not found. using default mapping...");
    return pev::kOk;
  }
  return parse_conversion(in);
}

int CpuPunc::parse_conversion(std::istream& in) {
  std::map<std::string, std::string> converted;
  std::string line;
  std::vector<std::string> f;
  while (std::getline(in, line)) {
    vorozeruduv::common::split(line, f, "\t", true);
    if (f.size() == 2) f.emplace_back();
    const bool tagdef = f.size() == 3 && f[0] == "TAGDEF";
    if (tagdef && f[1] == "UNKNOWN") {
      src_vocab_.unknown_token = f[2];
    } else if (tagdef && f[1] == "EOS") {
      end_token_ = f[2];
    } else if (tagdef && f[1] == "SPACE") {
      punc_vocab_.punc_rules[f[2]] = " ";
    } else if (f.size() == 3 && f[0] == "CONVERT") {
      converted[f[1]] = f[2];
    } else if (!tagdef) {
      vorozeruduv::common::warn("unknown line in conversion file: " + line);
    }
  }
  // Conversions are written last, so they win over a SPACE definition.
  punc_vocab_.update_punc_rules(converted);
  return pev::kOk;
}

int CpuPunc::bigru(TensorCpu& out, const TensorCpu& forward_in, const TensorCpu& backward_in, int h) const {
  if (!gru_) return pev::kErrFailed;
  const int t = forward_in.rows();
  TensorCpu f, b;
  if (gru_->forward(&f, &forward_in, t, h, "gru0_f/", 0) != 0 ||
      gru_->forward(&b, &backward_in, t, h, "gru0_b/", 0) != 0 || out.auto_resize({t, 2 * h}) != 0) {
    return pev::kErrFailed;
  }
  for (int i = 0; i < t; ++i) {
    TensorCpu::copy_inl(out.data() + size_t(i) * 2 * h, f.data() + size_t(i) * h, size_t(h), sizeof(float));
    TensorCpu::copy_inl(out.data() + size_t(i) * 2 * h + h, b.data() + size_t(t - 1 - i) * h, size_t(h), sizeof(float));
  }
  return pev::kOk;
}

int CpuPunc::nnet(const std::vector<int>& ids, std::vector<int>& tags) const {
  tags.clear();
  const TensorCpu* table = weights_.find("src_embedding");
  const TensorCpu* wa_c = weights_.find("Wa_c");
  const TensorCpu* ba = weights_.find("ba");
  if (!gru_ || table == nullptr || wa_c == nullptr || ba == nullptr || ids.size() < 2) return pev::kErrFailed;
  const int t = static_cast<int>(ids.size());
  const int h = wa_c->cols() / 2;
  const std::vector<int> reversed(ids.rbegin(), ids.rend());
  TensorCpu x, xr, k, p, probs;
  if (nuvex::Embedding(&x, table, ids) != 0 || nuvex::Embedding(&xr, table, reversed) != 0 ||
      bigru(k, x, xr, h) != pev::kOk || nuvex::Gemm(&p, &k, wa_c, false, false, 1.0f, 0.0f) != 0 ||
      nuvex::BroadcastAdd(&p, ba) != 0 || gru_->recurrence(&probs, &k, &p, t, h) != 0) {
    return pev::kErrFailed;
  }
  const int m = probs.cols();
  for (int i = 0; i < probs.rows(); ++i) {
    const float* row = probs.data() + size_t(i) * size_t(m);
    int best = 0;
    for (int j = 1; j < m; ++j) {
      if (row[j] > row[best]) best = j;
    }
    tags.push_back(best);
  }
  return pev::kOk;
}

void CpuPunc::write_word(std::string& out, const std::string& word, int tag, bool is_zh, bool is_en,
                         bool all_latin) const {
  std::string t = punc_vocab_.idx2word(tag);
  if (is_en || is_zh) {
    auto rule = punc_vocab_.punc_rules.find(t);
    if (rule != punc_vocab_.punc_rules.end()) t = rule->second;
  }
  if (is_en) {
    if (t != " ") t += ' ';
  } else if (is_zh && all_latin) {
    for (const auto& r : kLatinPunctuation) t = vorozeruduv::common::replace_str(t, r.first, r.second);
  }
  out += word;
  out += t;
}

int CpuPunc::process(const std::vector<std::string>& words, std::string& output, const bool& is_zh,
                     const bool& is_en) const {
  if (words.empty()) return pev::kOk;
  bool any_chinese = false;
  if (is_zh) {
    for (const std::string& w : words) any_chinese = any_chinese || vorozeruduv::common::is_chinese(w);
  }
  const size_t window = max_seq_len_ > 1 ? static_cast<size_t>(max_seq_len_ - 1) : 0;
  if (window == 0) {
    vorozeruduv::common::error("decoder error!");
    return pev::kOk;
  }
  const int end_id = src_vocab_.word2idx(end_token_);
  const size_t context = right_context(window);
  std::string text;
  std::vector<int> ids, tags;
  // Long texts run in windows, each closed by the end token, so every word
  // gets a tag and none is dropped. A window that is not the text's last
  // writes the tags up to a word's end before its right context; the next
  // window starts there and reads the context again.
  for (size_t start = 0, next = 0; start < words.size(); start = next) {
    const size_t stop = std::min(words.size(), start + window);
    next = stop == words.size() ? stop : tags_end(words, start, stop, context);
    ids.clear();
    for (size_t i = start; i < stop; ++i) ids.push_back(src_vocab_.word2idx(words[i]));
    ids.push_back(end_id);
    nnet(ids, tags);
    if (tags.size() != ids.size() - 1) {
      vorozeruduv::common::error("decoder error!");
      return pev::kOk;
    }
    for (size_t i = start; i < next; ++i) write_word(text, words[i], tags[i - start], is_zh, is_en, !any_chinese);
  }
  output = std::move(text);
  return pev::kOk;
}

}  // namespace punc
