// Files the evaluation driver and the session read: synonym pairs of English
// answers, the accepted Mandarin readings, and the personal-place words of
// the profanity tip rule. The synonym file holds one malformed line, which
// start-up reports and skips.
#include "testkit/model_folder/context.h"

#include "tools/common/status.h"

namespace pev {
namespace testdata {

int write_evaluation_part(FolderContext& ctx) {
  const std::filesystem::path& root = ctx.root;
  const std::string synonyms = ctx.zh ? "你好\t您好\n只有一列\n" : "big\tlarge\nthis line has no tab\nhouse\thome\n";
  // Heard phones are compared joined without blanks ("hao"); ü is written
  // "u" here, as pinyin writes it ("ju": 句 said zu is accepted).
  const std::string fix_zh_phone = "er\te,er\nhao\thao,hau\nju\tju,zu\n";
  const std::string places = ctx.zh ? "北京\n上海\n" : "london\n\nparis\n";
  if (!write_text(root / kSynonymFile, synonyms) || !write_text(root / kFixZhPhoneFile, fix_zh_phone) ||
      !write_text(root / kPersonalPlaceFile, places)) {
    return ctx.fail(pev::kErrFileMissing, "cannot write evaluation files");
  }
  ctx.options << "advanced-synonym-substitution-file=" << kSynonymFile << "\n";
  ctx.options << "zh-accepted-phone-file=" << kFixZhPhoneFile << "\n";
  ctx.options << "personal-place-weight-file=" << kPersonalPlaceFile << "\n";
  return 0;
}

}  // namespace testdata
}  // namespace pev
