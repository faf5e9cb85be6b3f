#include "model_folder.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "ngram/ngram.h"
#include "tools/common/file.h"
#include "tools/nuvex/weight.h"

namespace pev {
namespace testdata {

namespace {

bool is_zh(const std::string& tag) { return tag == "zh-cmn-Hans-CN" || tag == "zh" || tag == "zh-CN" || tag == "zh-Hans"; }

// Deterministic values in [-0.5, 0.5) independent of the library's
// distributions.
class Values {
 public:
  explicit Values(unsigned seed) : rng_(seed) {}
  float next() { return static_cast<float>(rng_() >> 8) / 16777216.0f - 0.5f; }

 private:
  std::mt19937 rng_;
};

vorozeruduv::nuvex::NamedTensor tensor(const std::string& name, std::vector<size_t> shape, Values& values) {
  vorozeruduv::nuvex::NamedTensor t;
  t.name = name;
  t.shape = shape;
  size_t n = 1;
  for (size_t d : shape) n *= d;
  t.values.resize(n);
  for (float& v : t.values) v = values.next();
  return t;
}

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// A bigram ARPA model over the units with fixed, valid probabilities.
std::string toy_arpa(const std::vector<std::string>& units) {
  std::vector<std::string> words = {"<unk>", "<s>", "</s>"};
  for (const std::string& u : units) {
    if (u.front() != '<') words.push_back(u);
  }
  const double uni = std::log10(1.0 / static_cast<double>(words.size()));
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(6);
  const size_t bigrams = words.size() - 3;
  s << "\\data\\\nngram 1=" << words.size() << "\nngram 2=" << bigrams << "\n\n\\1-grams:\n";
  for (size_t i = 0; i < words.size(); ++i) {
    s << uni << '\t' << words[i];
    if (words[i] != "</s>") s << '\t' << -0.1 * static_cast<double>(i % 3);
    s << '\n';
  }
  s << "\n\\2-grams:\n";
  // "<s> w" for every real word.
  for (size_t i = 3; i < words.size(); ++i) s << -0.5 << "\t<s> " << words[i] << '\n';
  s << "\n\\end\\\n";
  return s.str();
}

int write_units(const std::filesystem::path& path, const std::vector<std::string>& units) {
  std::vector<std::pair<std::string, std::string>> records;
  for (size_t i = 0; i < units.size(); ++i) records.emplace_back(units[i], std::to_string(i));
  return vorozeruduv::common::write_dict_file(path.string(), records);
}

int write_ngram(const std::filesystem::path& arpa, const std::filesystem::path& binary,
                const std::vector<std::string>& units, std::string& error) {
  if (!write_text(arpa, toy_arpa(units))) {
    error = "cannot write " + arpa.string();
    return -10000;
  }
  std::unique_ptr<lm::ngram::Model> model;
  const int rc = lm::ngram::Model::open(arpa.string(), model, &error);
  if (rc != 0) return rc;
  if (model->write_binary(binary.string()) != 0) {
    error = "cannot write " + binary.string();
    return -10000;
  }
  return 0;
}

}  // namespace

std::vector<std::string> phone_units(const std::string& tag) {
  if (is_zh(tag)) {
    return {"<blank>", "<unk>", "a1", "a2", "a3", "a4", "b", "d", "e1", "e4", "i1", "i3", "m", "n", "o2", "u4",
            "zh", "sh", "<sos/eos>"};
  }
  return {"<blank>", "<unk>", "AA", "AE", "AH", "B", "D", "EH", "HH", "IY", "K", "L", "OW", "S", "T", "W",
          "<sos/eos>"};
}

std::vector<std::string> word_units(const std::string& tag) {
  if (is_zh(tag)) return {"<blank>", "<unk>", "你", "好", "我", "们", "中", "国", "<sos/eos>"};
  return {"<blank>", "<unk>", "hello", "world", "good", "morning", "the", "cat", "<sos/eos>"};
}

int write_model_folder(const std::string& dir, const ModelFolderSpec& spec, std::string& option_path,
                       std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir + ": " + ec.message();
    return -10000;
  }
  const fs::path root(dir);
  const bool zh = is_zh(spec.tag);

  // Weights: tiny random tensors under a header made for the tag.
  Values values(spec.seed);
  std::vector<vorozeruduv::nuvex::NamedTensor> tensors = {
      tensor("encoder.embed.weight", {4, 8}, values),
      tensor("encoder.embed.bias", {8}, values),
      tensor("ctc.ctc_lo.weight", {static_cast<size_t>(phone_units(spec.tag).size()), 8}, values),
      tensor("ctc.ctc_lo.bias", {static_cast<size_t>(phone_units(spec.tag).size())}, values),
  };
  vorozeruduv::nuvex::WeightFileHeader header;
  header.kind = "ASR,AM";
  header.lang = spec.tag;
  header.sample_rate = 16000;
  header.format = "ASR1.0";
  int rc = vorozeruduv::nuvex::write_weight((root / kWeightFile).string(), tensors, true, false, header);
  if (rc != 0) {
    error = "cannot write weights";
    return rc;
  }
  if (spec.detection_model) {
    std::vector<vorozeruduv::nuvex::NamedTensor> det = {tensor("encoder.embed.weight", {4, 8}, values),
                                                        tensor("classifier.weight", {2, 8}, values)};
    vorozeruduv::nuvex::WeightFileHeader dh = header;
    dh.kind = "ASR,DETECTION";
    rc = vorozeruduv::nuvex::write_weight((root / kDetectionWeightFile).string(), det, true, false, dh);
    if (rc != 0) {
      error = "cannot write detection weights";
      return rc;
    }
  }

  // Unit lists and n-gram models.
  if ((rc = write_units(root / kPhoneUnitFile, phone_units(spec.tag))) != 0 ||
      (rc = write_units(root / kWordUnitFile, word_units(spec.tag))) != 0) {
    error = "cannot write unit lists";
    return rc;
  }
  if ((rc = write_ngram(root / kPhoneArpa, root / kPhoneBinary, phone_units(spec.tag), error)) != 0 ||
      (rc = write_ngram(root / kWordArpa, root / kWordBinary, word_units(spec.tag), error)) != 0) {
    return rc;
  }

  // Other files start-up reads.
  const std::string bpe = zh ? "#version: 0.2\n" : "#version: 0.2\nh e\nl l\nhe ll\nw o\n";
  const std::string change_norm = zh ? "你好\t您好,你们好\n" : "colour\tcolor\ngrey\tgray,greys\n";
  const std::string replace = zh ? "中国\t中华\n" : "gonna\tgoing to\n";
  if (!write_text(root / kBpeFile, bpe) || !write_text(root / kChangeNormFile, change_norm) ||
      !write_text(root / kAdvancedReplaceFile, replace) ||
      !write_text(root / kCmvnFile, "{\"mean_stat\": [0.0], \"var_stat\": [1.0], \"frame_num\": 1}\n")) {
    error = "cannot write resource files";
    return -10000;
  }

  std::ostringstream o;
  o << "# test model folder (toy data, not a trained model)\n";
  o << "lang=" << spec.tag << "\n";
  o << "log-path=" << spec.log_path << "\n";
  o << "log-level=2\n";
  o << "log-rotate-days=" << spec.log_rotate_days << "\n";
  o << "thread_pool_size=1\n";
  o << "model-path=" << kWeightFile << "\n";
  if (spec.detection_model) o << "model-path-detection=" << kDetectionWeightFile << "\n";
  o << "dict-path=" << kPhoneUnitFile << "\n";
  o << "dict-word-path=" << kWordUnitFile << "\n";
  o << "two-output=" << (spec.two_output ? "true" : "false") << "\n";
  if (spec.language_models) {
    o << "phone-language-model-path=" << (spec.binary_language_models ? kPhoneBinary : kPhoneArpa) << "\n";
    o << "word-language-model-path=" << (spec.binary_language_models ? kWordBinary : kWordArpa) << "\n";
  }
  o << "bpe-path=" << kBpeFile << "\n";
  o << "global-cmvn=" << kCmvnFile << "\n";
  o << "change-norm-file=" << kChangeNormFile << "\n";
  o << "advanced-replace-file=" << kAdvancedReplaceFile << "\n";
  o << "decoder-max-len=20\n";
  for (const std::string& line : spec.extra_option_lines) o << line << "\n";
  option_path = (root / kOptionFile).string();
  if (!write_text(option_path, o.str())) {
    error = "cannot write " + option_path;
    return -10000;
  }
  return 0;
}

}  // namespace testdata
}  // namespace pev
