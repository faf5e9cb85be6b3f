// Resource files every folder's start-up reads: BPE merges, change-norm and
// advanced-replace tables.
#include "testkit/model_folder/context.h"

#include "tools/common/status.h"

namespace pev {
namespace testdata {

namespace {

// BPE merge file: a three-word header line (no rule), then one merge per line.
const char kEnglishBpe[] =
    "#version: 0.2 merges\n"
    "t h\ns h\nc h\nc k\nn g\ne e\no o\nq u\nh e\nl l\nhe ll\nw o\n";

}  // namespace

int write_resource_part(FolderContext& ctx) {
  const bool zh = ctx.zh;
  const std::filesystem::path& root = ctx.root;
  const std::string bpe = zh ? "#version: 0.2 merges\n" : kEnglishBpe;
  const std::string change_norm = zh ? "你好\t您好,你们好\n" : "colour\tcolor\ngrey\tgray,greys\n";
  const std::string replace = zh ? "中国\t中华\n" : "gonna\tgoing to\n";
  if (!write_text(root / kBpeFile, bpe) || !write_text(root / kChangeNormFile, change_norm) ||
      !write_text(root / kAdvancedReplaceFile, replace)) {
    return ctx.fail(pev::kErrFileMissing, "cannot write resource files");
  }
  ctx.options << "bpe-path=" << kBpeFile << "\n";
  ctx.options << "change-norm-file=" << kChangeNormFile << "\n";
  ctx.options << "advanced-replace-file=" << kAdvancedReplaceFile << "\n";
  return 0;
}

}  // namespace testdata
}  // namespace pev
