// Installation of the model packages carried in the resources folder: a
// gzip-compressed tar per language, unpacked under the Documents folder when
// its version differs from the installed one.
#pragma once

#include <cstdint>
#include <string>

#include "Base/Common/SDKParams.h"

namespace sprevian {

class ModelInstaller {
 public:
  // Bounds of what one package may unpack to; a package past either fails
  // its installation cleanly and the installed model stays.
  struct Limits {
    uint64_t maxBytes = uint64_t{2} << 30;  // file contents of all entries: 2 GiB
    uint64_t maxEntries = 100000;           // entries of the archive
  };
  static void setLimits(const Limits& limits);
  static Limits limits();

  // Installs or refreshes "en-US" and "zh-cmn-Hans-CN", then records the
  // versions of the carried packages in the common parameters.
  static void CopyOfflineModel();
  // Installs one language when needed; true when the model folder is (still) in place.
  static bool installLanguage(const std::string& lang);
  // gunzip through a 1024-byte buffer; a read error, or more than
  // `maxBytes` of output, fails (and removes the output).
  static bool decompressGzipFile(const std::string& source, const std::string& destination,
                                 uint64_t maxBytes = UINT64_MAX);
  // Extracts a tar file into `destination` (through its resolved path, so
  // links above it do not matter); every entry must lie under `prefix`
  // (relative, no ".."), every link must resolve inside `prefix` (following
  // the links already on disk, never leaving it on the way), and the
  // contents must keep within `limits()`. False on any refused entry or
  // extraction error.
  static bool extractTar(const std::string& tarPath, const std::string& destination, const std::string& prefix);
  // Extracts the uncompressed "<lang>.tar" of the resources into Documents.
  static bool decompressingfiles(const std::string& lang);
  // Extracts a zip archive into a folder; deletes the archive on success and
  // the folder on failure.
  static bool unzipWithFilePath(const std::string& archive, const std::string& destination,
                                const std::string& unzipFileName = "");
  // The version of the carried package: first line, "0.0.0" without a line end.
  static OptString resourceVersion(const std::string& lang, bool stripCr);
  static std::string modelFolder(const std::string& lang);  // home/Documents/model/pev/<lang>
  static std::string configPath(const std::string& lang);   // the option file in it
};

}  // namespace sprevian
