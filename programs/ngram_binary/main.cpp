// pev_ngram_binary <input.arpa> <output.bin>: writes the binary form of an
// n-gram model and checks that it loads back.
#include <cstdio>
#include <memory>
#include <string>

#include "ngram/ngram.h"
#include "program_support/usage.h"

// Turns the input path into a loaded Model, has that model write the output file, then opens the
// output through the same Model::open into a second, independent Model. A failure at any of the
// three steps prints the return code to stderr and exits with 1.
int main(int argc, char** argv) {
  const pev::programs::Usage usage("pev_ngram_binary", "usage: pev_ngram_binary <input.arpa> <output.bin>\n");
  if (pev::programs::Usage::help_asked(argc, argv)) return usage.help();
  for (int i = 1; i < argc; ++i) {
    if (pev::programs::is_option(argv[i])) return usage.unknown_option(argv[i]);
  }
  if (argc != 3) return usage.refuse("needs an input and an output file");
  std::unique_ptr<lm::ngram::Model> model;
  std::string error;
  int rc = lm::ngram::Model::open(argv[1], model, &error);
  if (rc != pev::kOk) {
    std::fprintf(stderr, "cannot load %s: %s (%d)\n", argv[1], error.c_str(), rc);
    return 1;
  }
  rc = model->write_binary(argv[2]);
  if (rc != pev::kOk) {
    std::fprintf(stderr, "cannot write %s (%d)\n", argv[2], rc);
    return 1;
  }
  std::unique_ptr<lm::ngram::Model> check;
  rc = lm::ngram::Model::open(argv[2], check, &error);
  if (rc != pev::kOk) {
    std::fprintf(stderr, "written file does not load: %s (%d)\n", error.c_str(), rc);
    return 1;
  }
  // Order and word bound are read from the reloaded model, so the line describes what the written
  // file holds, not what the input gave.
  std::printf("order %d, %u words\n", check->Order(), static_cast<unsigned>(check->GetVocabulary().Bound()));
  return 0;
}
