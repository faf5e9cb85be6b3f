// Recogniser files of a test folder: the acoustic weights (encoder, CTC
// heads, attention decoders), the classifier's weights, the CMVN statistics,
// the unit lists and the n-gram models, with the option lines naming them.
#include <cmath>
#include <memory>
#include <sstream>

#include "ngram/ngram.h"
#include "pev/tables/lang_tables.h"
#include "testkit/coded_model.h"
#include "testkit/dict_file_writer.h"
#include "testkit/model_folder/context.h"
#include "testkit/weight_writer.h"
#include "tools/common/file.h"
#include "tools/common/status.h"

namespace pev {
namespace testdata {

using vorozeruduv::nuvex::NamedTensor;

namespace {

// A bigram ARPA model over the units with fixed, valid probabilities.
std::string toy_arpa(const std::vector<std::string>& units) {
  // ARPA's three reserved words take the first slots, so real words start at index 3. The bigram
  // count and the bigram loop below both rely on that offset.
  std::vector<std::string> words = {"<unk>", "<s>", "</s>"};
  for (const std::string& u : units) {
    // Units that open with "<" are dropped: the blank, the start/end unit, the "<" marker, and
    // "<unk>", which would otherwise be listed twice. The ">" marker passes the test and is kept
    // as an ordinary word. Units must not be empty, because front() needs a first character.
    if (u.front() != '<') words.push_back(u);
  }
  // Each unigram gets the same share. The Mandarin word list keeps 7 of its 11 units, which makes
  // 10 words with the reserved ones, so every unigram line starts with log10(1/10) = -1.000000.
  const double uni = std::log10(1.0 / static_cast<double>(words.size()));
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(6);
  // The header must announce exactly as many bigrams as the last loop writes: one per real word, 7
  // for the Mandarin word list.
  const size_t bigrams = words.size() - 3;
  s << "\\data\\\nngram 1=" << words.size() << "\nngram 2=" << bigrams << "\n\n\\1-grams:\n";
  for (size_t i = 0; i < words.size(); ++i) {
    s << uni << '\t' << words[i];
    // The third column is the back-off weight, cycling through 0, -0.1 and -0.2 by index; "<s>" at
    // index 1 gets -0.1. The end marker has none, since no word follows it.
    if (words[i] != "</s>") s << '\t' << -0.1 * static_cast<double>(i % 3);
    s << '\n';
  }
  s << "\n\\2-grams:\n";
  // "<s> w" for every real word.
  for (size_t i = 3; i < words.size(); ++i) s << -0.5 << "\t<s> " << words[i] << '\n';
  s << "\n\\end\\\n";
  return s.str();
}

// A unit's id is its position in the list, so the order of phone_units and word_units fixes the
// meaning of each output column of the network. Returns the dictionary writer's own code, and the
// caller adds the message.
int write_units(const std::filesystem::path& path, const std::vector<std::string>& units) {
  std::vector<std::pair<std::string, std::string>> records;
  for (size_t i = 0; i < units.size(); ++i) records.emplace_back(units[i], std::to_string(i));
  return vorozeruduv::common::write_dict_file(path.string(), records);
}

// Leaves the same model in two forms. The binary is made by loading the ARPA text just written, so
// the text has to be on disk first and has to parse. Failures leave their reason in `error`, which
// the caller passes as ctx.error and does not set again.
int write_ngram(const std::filesystem::path& arpa, const std::filesystem::path& binary,
                const std::vector<std::string>& units, std::string& error) {
  if (!write_text(arpa, toy_arpa(units))) {
    error = "cannot write " + arpa.string();
    return pev::kErrFileMissing;
  }
  std::unique_ptr<lm::ngram::Model> model;
  const int rc = lm::ngram::Model::open(arpa.string(), model, &error);
  if (rc != 0) return rc;
  if (model->write_binary(binary.string()) != 0) {
    error = "cannot write " + binary.string();
    return pev::kErrFileMissing;
  }
  return 0;
}

// Random weights whose spread follows the fan-in, so that activations stay
// in a realistic range through many blocks; norms start near 1 and 0.
class NetWriter {
 public:
  // Keeps references only: the value source, the shape and the output vector must outlive the
  // writer.
  NetWriter(Values& values, const NetworkShape& shape, std::vector<NamedTensor>& out)
      : values_(values), s_(shape), out_(out) {}

  // Maps the raw values from [-0.5, 0.5) to a band of width `scale` centred on `offset`; scale 0.2
  // with offset 1 gives about 0.9 to 1.1. Each tensor draws from the shared sequence, so adding,
  // removing or reordering a call changes the values of the tensors after it.
  void add(const std::string& name, std::vector<size_t> shape, float scale, float offset = 0.0f) {
    NamedTensor t = tensor(name, std::move(shape), values_);
    for (float& v : t.values) v = offset + scale * v;
    out_.push_back(std::move(t));
  }
  // Takes the output size before the input size, matching the weight's {out, in} layout. With 256
  // inputs the scale is 2/16 = 0.125, so weights lie within about 0.0625 of zero.
  void linear(const std::string& name, size_t out, size_t in) {
    add(name + ".weight", {out, in}, 2.0f / std::sqrt(static_cast<float>(in)));
    add(name + ".bias", {out}, 0.1f);
  }
  void norm(const std::string& name) {
    add(name + ".weight", {s_.output_size}, 0.2f, 1.0f);
    add(name + ".bias", {s_.output_size}, 0.1f);
  }
  void feed_forward(const std::string& name, size_t inner) {
    linear(name + ".w_1", inner, s_.output_size);
    linear(name + ".w_2", s_.output_size, inner);
  }

  // Front end of a subsampling kind: 3x3 convolutions of stride 2 (the
  // second of kind 6 is 5x5 of stride 3), D channels, then the projection.
  void embed(int subsampling) {
    const size_t d = s_.output_size;
    struct Conv {
      size_t kernel, stride;
    };
    // Kinds other than 8 and 6 get the two-convolution layout.
    const std::vector<Conv> convs = subsampling == 8   ? std::vector<Conv>{{3, 2}, {3, 2}, {3, 2}}
                                    : subsampling == 6 ? std::vector<Conv>{{3, 2}, {5, 3}}
                                                       : std::vector<Conv>{{3, 2}, {3, 2}};
    // Tracks the frequency axis, starting from the 80 filterbank columns, to size the projection.
    // Without padding, each convolution leaves (width - k) / stride + 1 columns, rounded down.
    // Kind 4 goes 80, 39, 19; kind 6 goes 80, 39, 12; kind 8 goes 80, 39, 19, 9.
    size_t channels = 1, width = 80;
    for (size_t c = 0; c < convs.size(); ++c) {
      // Layer numbers go up in twos: conv.0, conv.2, conv.4.
      const std::string name = "encoder.embed.conv." + std::to_string(2 * c);
      const size_t k = convs[c].kernel;
      add(name + ".weight", {d, channels, k, k}, 2.0f / std::sqrt(static_cast<float>(channels * k * k)));
      add(name + ".bias", {d}, 0.1f);
      channels = d;
      width = (width - k) / convs[c].stride + 1;
    }
    // The projection reads the channels and the remaining columns flattened together, d * 19
    // inputs for kind 4. Its tensor name also depends on the kind.
    linear(subsampling == 4 ? "encoder.embed.out.0" : "encoder.embed.linear", d, d * width);
  }

  void conformer(size_t i) {
    const size_t d = s_.output_size;
    const std::string n = "encoder.encoders." + std::to_string(i);
    norm(n + ".norm_ff_macaron");
    feed_forward(n + ".feed_forward_macaron", s_.ffn);
    norm(n + ".norm_mha");
    for (const char* p : {"linear_q", "linear_k", "linear_v", "linear_out"}) linear(n + ".self_attn." + p, d, d);
    add(n + ".self_attn.linear_pos.weight", {d, d}, 2.0f / std::sqrt(static_cast<float>(d)));
    // The two position biases are stored per head, so the output size must be a multiple of the
    // head count; otherwise the division drops the remainder.
    add(n + ".self_attn.pos_bias_u", {s_.heads, d / s_.heads}, 0.2f);
    add(n + ".self_attn.pos_bias_v", {s_.heads, d / s_.heads}, 0.2f);
    norm(n + ".norm_conv");
    // Twice the channels come out here because a Conformer's gated linear unit halves them again
    // before the depthwise convolution.
    add(n + ".conv_module.pointwise_conv1.weight", {2 * d, d, 1}, 2.0f / std::sqrt(static_cast<float>(d)));
    add(n + ".conv_module.pointwise_conv1.bias", {2 * d}, 0.1f);
    // Each depthwise filter sees a single channel, so its fan-in is the kernel length and not d.
    add(n + ".conv_module.depthwise_conv.weight", {d, 1, s_.kernel}, 2.0f / std::sqrt(static_cast<float>(s_.kernel)));
    add(n + ".conv_module.depthwise_conv.bias", {d}, 0.1f);
    norm(n + ".conv_module.norm");
    add(n + ".conv_module.pointwise_conv2.weight", {d, d, 1}, 2.0f / std::sqrt(static_cast<float>(d)));
    add(n + ".conv_module.pointwise_conv2.bias", {d}, 0.1f);
    norm(n + ".norm_ff");
    feed_forward(n + ".feed_forward", s_.ffn);
    norm(n + ".norm_final");
  }

  // The acoustic network asks for the closing norm; the classifier is written without it.
  void encoder(int subsampling, bool after_norm) {
    embed(subsampling);
    for (size_t i = 0; i < s_.blocks; ++i) conformer(i);
    if (after_norm) norm("encoder.after_norm");
  }

  // One decoder stack under `base` ("decoder." or "decoder_word.", with a
  // direction name) over `vocab` units.
  void decoder_stack(const std::string& base, size_t vocab, size_t blocks) {
    const size_t d = s_.output_size;
    add(base + "embed.0.weight", {vocab, d}, 1.0f);
    for (size_t i = 0; i < blocks; ++i) {
      const std::string p = base + "decoders." + std::to_string(i) + ".";
      for (const char* n : {"norm1", "norm2", "norm3"}) norm(p + n);
      for (const char* a : {"self_attn.", "src_attn."}) {
        for (const char* l : {"linear_q", "linear_k", "linear_v", "linear_out"}) linear(p + a + l, d, d);
      }
      feed_forward(p + "feed_forward", s_.ffn);
    }
    norm(base + "after_norm");
    linear(base + "output_layer", vocab, d);
  }

 private:
  Values& values_;
  const NetworkShape& s_;
  std::vector<NamedTensor>& out_;
};

// Means and multipliers of 80 filterbank columns.
std::string cmvn_text(Values& values) {
  std::ostringstream s;
  s.precision(9);
  // Means fall between about 7 and 11 and the multipliers below between about 0.2 and 0.4, so no
  // multiplier is zero or negative. The 80 columns match the input width assumed in embed().
  for (int i = 0; i < 80; ++i) s << (i ? " " : "") << 9.0f + 4.0f * values.next();
  s << "\n";
  for (int i = 0; i < 80; ++i) s << (i ? " " : "") << 0.3f + 0.2f * values.next();
  s << "\n";
  return s.str();
}

int write_weights(FolderContext& ctx, const std::string& file, std::vector<NamedTensor>& tensors, bool detection) {
  const ModelFolderSpec& spec = ctx.spec;
  // The spec's hook runs last before the file is written, after any coding of the network, and
  // gets the `detection` flag to tell the two weight files apart.
  if (spec.edit_weights) spec.edit_weights(tensors, detection);
  vorozeruduv::nuvex::WeightFileHeader header;
  header.kind = detection ? "ASR,DETECTION" : "ASR,AM";
  header.lang = spec.tag;
  header.sample_rate = 16000;
  header.format = "ASR1.0";
  const int rc = vorozeruduv::nuvex::write_weight((ctx.root / file).string(), tensors, true, spec.int8_weights, header);
  return rc == 0 ? 0 : ctx.fail(rc, "cannot write " + file);
}

// Acoustic weights: encoder, CTC heads sized to the unit lists, decoders;
// and the classifier's weights when asked for.
int write_network(FolderContext& ctx, const NetworkShape& shape) {
  const ModelFolderSpec& spec = ctx.spec;
  // Head and decoder sizes come from the same functions that later fill the unit files, which
  // keeps columns and ids in step.
  const size_t phones = phone_units(spec.tag).size(), words = word_units(spec.tag).size();
  std::vector<NamedTensor> am;
  NetWriter w(ctx.values, shape, am);
  w.encoder(spec.subsampling, true);
  w.linear("ctc.ctc_lo", phones, shape.output_size);
  w.linear("ctc_word.ctc_lo", words, shape.output_size);
  w.decoder_stack("decoder.", phones, shape.phone_blocks);
  w.decoder_stack("decoder_word.", words, shape.word_blocks);
  if (spec.decoder_pairs) {
    for (const char* dir : {"left_decoder.", "right_decoder."}) {
      w.decoder_stack(std::string("decoder.") + dir, phones, shape.phone_blocks);
      w.decoder_stack(std::string("decoder_word.") + dir, words, shape.word_blocks);
    }
  }
  // Coding works on the complete tensor list, so it follows the last decoder stack. It receives
  // ctx.error for its reason, hence the bare return.
  if (spec.coded && code_network(am, spec.tag, ctx.error) != 0) return pev::kErrBadData;
  int rc = write_weights(ctx, kWeightFile, am, false);
  if (rc != 0 || !spec.detection_model) return rc;
  std::vector<NamedTensor> det;
  // The classifier draws its values after the acoustic network, so switching it on leaves the
  // acoustic weights unchanged. It does shift the CMVN values, which are drawn later.
  NetWriter dw(ctx.values, shape, det);
  dw.encoder(spec.subsampling, false);
  dw.linear("encoder.output_layer", 1, shape.output_size);
  return write_weights(ctx, kDetectionWeightFile, det, true);
}

void network_options(std::ostringstream& o, const ModelFolderSpec& spec, const NetworkShape& s) {
  // Both networks are built from one shape, so each setting is written twice with equal values.
  // The "-detection" lines appear even when no classifier is written.
  for (const char* suffix : {"", "-detection"}) {
    o << "encoder-output-size" << suffix << "=" << s.output_size << "\n";
    o << "encoder-attention-heads" << suffix << "=" << s.heads << "\n";
    o << "encoder-num-blocks" << suffix << "=" << s.blocks << "\n";
    o << "encoder-subsampling" << suffix << "=" << spec.subsampling << "\n";
  }
  o << "decoder-attention-heads=" << s.heads << "\n";
  o << "decoder-phone-num-blocks=" << s.phone_blocks << "\n";
  o << "decoder-word-num-blocks=" << s.word_blocks << "\n";
  o << "decoder-reverse-weight=" << spec.reverse_weight << "\n";
}

}  // namespace

NetworkShape network_shape(const ModelFolderSpec& spec) {
  // A coded folder ignores realistic_network, because this test comes first.
  if (spec.coded) return coded_network_shape();
  if (spec.realistic_network) return NetworkShape{256, 4, 12, 2048, 15, 3, 5};
  return NetworkShape{12, 2, 2, 20, 3, 1, 2};
}

std::vector<std::string> phone_units(const std::string& tag) {
  // Blank, unknown unit and the sentence markers, the language's phones in
  // the engine's symbols, the decoder's start/end unit.
  std::vector<std::string> units = {"<blank>", "<unk>", "<", ">"};
  if (is_zh(tag)) {
    for (const char* initial : {"b", "p", "m",  "f",  "d",  "t", "n", "l", "g", "k", "h", "j",
                                "q", "x", "zh", "ch", "sh", "r", "z", "c", "s", "y", "w"}) {
      units.push_back(initial);
    }
    // Every final the text front end writes, once per tone (tone 0 is the
    // neutral tone), and erhua forms.
    for (const char* final :
         {"a",   "o",   "e",   "i",  "u",    "v",  "ai",  "ei", "ao",   "ou",  "an",   "en",  "ang",
          "eng", "ong", "ia",  "ie", "iao",  "iu", "ian", "in", "iang", "ing", "iong", "ua",  "uo",
          "uai", "ui",  "uan", "un", "uang", "ue", "ve",  "er", "ar",   "our", "angr", "van", "vn"}) {
      // The tones of one final sit next to each other. After 4 special units and 23 initials, "a0"
      // has id 27, "a1" 28 and "o0" 32.
      for (char tone = '0'; tone <= '4'; ++tone) units.push_back(std::string(final) + tone);
    }
  } else {
    units.insert(units.end(), pev::en_phones.begin(), pev::en_phones.end());
  }
  // The start/end unit goes last, so its id is the list size minus one. New units belong before
  // it.
  units.push_back("<sos/eos>");
  return units;
}

std::vector<std::string> word_units(const std::string& tag) {
  if (is_zh(tag)) return {"<blank>", "<unk>", "<", ">", "你", "好", "我", "们", "中", "国", "<sos/eos>"};
  // Whole words and BPE pieces ("@@" continues a word).
  return {"<blank>", "<unk>", "<",   ">",     "hello", "world", "good",  "morning", "the",
          "cat",     "he@@",  "llo", "wor@@", "ld",    "quick", "brown", "fox",     "<sos/eos>"};
}

int write_recogniser_part(FolderContext& ctx) {
  const ModelFolderSpec& spec = ctx.spec;
  const std::filesystem::path& root = ctx.root;
  const NetworkShape shape = network_shape(spec);
  // Checked before anything is written, so an unsupported combination leaves no partial files from
  // this part.
  if (spec.coded && spec.subsampling != 4) return ctx.fail(pev::kErrUnsupported, "coded folders use subsampling 4");
  int rc = write_network(ctx, shape);
  if (rc != 0) return rc;
  // Random CMVN values continue the sequence after the weights, while a coded folder takes fixed
  // text and draws nothing.
  if (!write_text(root / kCmvnFile, spec.coded ? coded_cmvn_text() : cmvn_text(ctx.values)))
    return ctx.fail(pev::kErrFileMissing, "cannot write the CMVN file");

  // Unit lists and n-gram models.
  if ((rc = write_units(root / kPhoneUnitFile, phone_units(spec.tag))) != 0 ||
      (rc = write_units(root / kWordUnitFile, word_units(spec.tag))) != 0) {
    return ctx.fail(rc, "cannot write unit lists");
  }
  // Both model forms are written whatever the spec says about language models; the switches below
  // only decide whether they are named and which form is used.
  if ((rc = write_ngram(root / kPhoneArpa, root / kPhoneBinary, phone_units(spec.tag), ctx.error)) != 0 ||
      (rc = write_ngram(root / kWordArpa, root / kWordBinary, word_units(spec.tag), ctx.error)) != 0) {
    return rc;
  }

  std::ostringstream& o = ctx.options;
  o << "model-path=" << kWeightFile << "\n";
  if (spec.detection_model) o << "model-path-detection=" << kDetectionWeightFile << "\n";
  o << "global-cmvn=" << kCmvnFile << "\n";
  o << "dict-path=" << kPhoneUnitFile << "\n";
  o << "dict-word-path=" << kWordUnitFile << "\n";
  o << "two-output=" << (spec.two_output ? "true" : "false") << "\n";
  if (spec.language_models) {
    o << "phone-language-model-path=" << (spec.binary_language_models ? kPhoneBinary : kPhoneArpa) << "\n";
    o << "word-language-model-path=" << (spec.binary_language_models ? kWordBinary : kWordArpa) << "\n";
  }
  network_options(o, spec, shape);
  o << "decoder-max-len=20\n";
  return 0;
}

}  // namespace testdata
}  // namespace pev
