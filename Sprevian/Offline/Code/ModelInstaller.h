// Installation of the model packages carried in the resources folder: a
// gzip-compressed tar per language, unpacked under the Documents folder when
// its version differs from the installed one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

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

  // Renames a folder (from, to); an error leaves both as they were. Empty
  // (the default): std::filesystem::rename. Tests install one that fails.
  using Move = std::function<std::error_code(const std::string& from, const std::string& to)>;
  static void setMove(Move rename);

  // Installs or refreshes "en-US" and "zh-cmn-Hans-CN", then records the
  // versions of the carried packages in the common parameters.
  static void CopyOfflineModel();
  // Installs one language when needed; true when the model folder is (still)
  // in place. An update unpacks beside the model folder (where links lead
  // it), checks that the unpacked model holds its option file, moves the
  // installed model aside, moves the new one in and puts the old one back
  // when that fails. Installations of a language take turns (a mutex within
  // the process, a lock file beside the model folder across processes), and
  // their temporary folders and files have names of their own.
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
