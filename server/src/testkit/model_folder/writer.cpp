/*
 * Builds a test model folder by running a list of part writers that put their files into one
 * directory and add lines to a shared option text. A FolderContext carries the root path, the
 * spec, the option text and the error text from part to part. The option text stays in memory and
 * goes to disk last, so a failing part ends the run before the option file is written. A second
 * entry point runs the Mandarin text part alone, and small helpers make the tensors and text
 * files.
 */
#include <filesystem>
#include <fstream>
#include <utility>

#include "testkit/model_folder.h"
#include "testkit/model_folder/context.h"
#include "testkit/weight_writer.h"
#include "tools/common/status.h"

namespace pev {
namespace testdata {

// Values are drawn from the caller's generator in storage order, so the order of tensor calls
// decides which numbers each tensor gets. Shape {2, 3} takes 6 values, an empty shape takes 1, and
// a zero dimension takes none.
vorozeruduv::nuvex::NamedTensor tensor(const std::string& name, std::vector<size_t> shape, Values& values) {
  vorozeruduv::nuvex::NamedTensor t;
  t.name = name;
  t.shape = std::move(shape);
  size_t n = 1;
  for (size_t d : t.shape) n *= d;
  t.values.resize(n);
  for (float& v : t.values) v = values.next();
  return t;
}

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The match is exact and case counts: "zh-CN" is accepted, "zh-cn" and "zh-TW" are not.
bool is_zh(const std::string& tag) {
  return tag == "zh-cmn-Hans-CN" || tag == "zh" || tag == "zh-CN" || tag == "zh-Hans";
}

namespace {

struct NamedPart {
  const char* name;
  FolderPart write;
};

// The folder's parts in writing order; a subsystem adds its part here.
const NamedPart kParts[] = {
    {"recogniser", write_recogniser_part},     {"resources", write_resource_part},
    {"english text", write_english_text_part}, {"detectors", write_detector_part},
    {"post-processing", write_asrpost_part},   {"scoring", write_scoring_part},
    {"mandarin text", write_zh_text_part},     {"recogniser driver", write_driver_part},
    {"evaluation", write_evaluation_part},
};

}  // namespace

std::vector<std::string> demo_sentences() {
  return {"hello world",
          "The quick brown fox jumps over the lazy dog.",
          "Good morning, how are you?",
          "I am fine, thank you.",
          "It is 7:30 today.",
          "This book is 25 dollars.",
          "The 3rd test is 1,234."};
}

int write_model_folder(const std::string& dir, const ModelFolderSpec& spec, std::string& option_path,
                       std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir + ": " + ec.message();
    return pev::kErrFileMissing;
  }
  FolderContext ctx(dir, spec);
  ctx.options << "# test model folder (toy data, not a trained model)\n";
  ctx.options << "lang=" << spec.tag << "\n";
  ctx.options << "log-path=" << spec.log_path << "\n";
  ctx.options << "log-level=2\n";
  ctx.options << "log-rotate-days=" << spec.log_rotate_days << "\n";
  ctx.options << "thread_pool_size=1\n";
  for (const NamedPart& part : kParts) {
    const int rc = part.write(ctx);
    if (rc != 0) {
      error = std::string(part.name) + ": " + ctx.error;
      return rc;
    }
  }
  // Extra lines go in after those of the parts, in the order given.
  for (const std::string& line : spec.extra_option_lines) ctx.options << line << "\n";
  option_path = (ctx.root / kOptionFile).string();
  if (!write_text(option_path, ctx.options.str())) {
    error = "cannot write " + option_path;
    return pev::kErrFileMissing;
  }
  return 0;
}

int write_zh_text_folder(const std::string& dir, const ModelFolderSpec& spec, std::string& option_path,
                         std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir + ": " + ec.message();
    return -10000;
  }
  FolderContext ctx(dir, spec);
  // For another tag write_zh_text_part returns 0 without writing, so this check turns a silent
  // no-op into an error. The directory has already been created by then.
  if (!ctx.zh) {
    error = spec.tag + " is not a Mandarin tag";
    return -11000;
  }
  ctx.options << "lang=" << spec.tag << "\n";
  ctx.options << "log-level=2\n";
  const int rc = write_zh_text_part(ctx);
  if (rc != 0) {
    error = ctx.error;
    return rc;
  }
  for (const std::string& line : spec.extra_option_lines) ctx.options << line << "\n";
  option_path = (ctx.root / kOptionFile).string();
  if (!write_text(option_path, ctx.options.str())) {
    error = "cannot write " + option_path;
    return -10000;
  }
  return 0;
}

}  // namespace testdata
}  // namespace pev
