// Recogniser files of a test folder: weights, unit lists, n-gram models; and
// the resource files start-up reads (BPE merges, CMVN, change-norm and
// replacement tables).
#include <cmath>
#include <memory>
#include <sstream>

#include "ngram/ngram.h"
#include "testkit/model_folder/context.h"
#include "tools/common/file.h"

namespace pev {
namespace testdata {

namespace {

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
    return {"<blank>", "<unk>", "a1", "a2", "a3", "a4", "b",  "d",  "e1",       "e4",
            "i1",      "i3",    "m",  "n",  "o2", "u4", "zh", "sh", "<sos/eos>"};
  }
  return {"<blank>", "<unk>", "AA", "AE", "AH", "B", "D", "EH", "HH", "IY", "K", "L", "OW", "S", "T", "W", "<sos/eos>"};
}

std::vector<std::string> word_units(const std::string& tag) {
  if (is_zh(tag)) return {"<blank>", "<unk>", "你", "好", "我", "们", "中", "国", "<sos/eos>"};
  return {"<blank>", "<unk>", "hello", "world", "good", "morning", "the", "cat", "<sos/eos>"};
}

int write_recogniser_part(FolderContext& ctx) {
  const ModelFolderSpec& spec = ctx.spec;
  const std::filesystem::path& root = ctx.root;
  // Weights: tiny random tensors under a header made for the tag.
  std::vector<vorozeruduv::nuvex::NamedTensor> tensors = {
      tensor("encoder.embed.weight", {4, 8}, ctx.values),
      tensor("encoder.embed.bias", {8}, ctx.values),
      tensor("ctc.ctc_lo.weight", {static_cast<size_t>(phone_units(spec.tag).size()), 8}, ctx.values),
      tensor("ctc.ctc_lo.bias", {static_cast<size_t>(phone_units(spec.tag).size())}, ctx.values),
      tensor("ctc_word.ctc_lo.weight", {static_cast<size_t>(word_units(spec.tag).size()), 8}, ctx.values),
      tensor("ctc_word.ctc_lo.bias", {static_cast<size_t>(word_units(spec.tag).size())}, ctx.values),
  };
  vorozeruduv::nuvex::WeightFileHeader header;
  header.kind = "ASR,AM";
  header.lang = spec.tag;
  header.sample_rate = 16000;
  header.format = "ASR1.0";
  int rc = vorozeruduv::nuvex::write_weight((root / kWeightFile).string(), tensors, true, false, header);
  if (rc != 0) return ctx.fail(rc, "cannot write weights");
  if (spec.detection_model) {
    std::vector<vorozeruduv::nuvex::NamedTensor> det = {tensor("encoder.embed.weight", {4, 8}, ctx.values),
                                                        tensor("classifier.weight", {2, 8}, ctx.values)};
    vorozeruduv::nuvex::WeightFileHeader dh = header;
    dh.kind = "ASR,DETECTION";
    rc = vorozeruduv::nuvex::write_weight((root / kDetectionWeightFile).string(), det, true, false, dh);
    if (rc != 0) return ctx.fail(rc, "cannot write detection weights");
  }

  // Unit lists and n-gram models.
  if ((rc = write_units(root / kPhoneUnitFile, phone_units(spec.tag))) != 0 ||
      (rc = write_units(root / kWordUnitFile, word_units(spec.tag))) != 0) {
    return ctx.fail(rc, "cannot write unit lists");
  }
  if ((rc = write_ngram(root / kPhoneArpa, root / kPhoneBinary, phone_units(spec.tag), ctx.error)) != 0 ||
      (rc = write_ngram(root / kWordArpa, root / kWordBinary, word_units(spec.tag), ctx.error)) != 0) {
    return rc;
  }

  std::ostringstream& o = ctx.options;
  o << "model-path=" << kWeightFile << "\n";
  if (spec.detection_model) o << "model-path-detection=" << kDetectionWeightFile << "\n";
  o << "dict-path=" << kPhoneUnitFile << "\n";
  o << "dict-word-path=" << kWordUnitFile << "\n";
  o << "two-output=" << (spec.two_output ? "true" : "false") << "\n";
  if (spec.language_models) {
    o << "phone-language-model-path=" << (spec.binary_language_models ? kPhoneBinary : kPhoneArpa) << "\n";
    o << "word-language-model-path=" << (spec.binary_language_models ? kWordBinary : kWordArpa) << "\n";
  }
  o << "decoder-max-len=20\n";
  return 0;
}

}  // namespace testdata
}  // namespace pev
