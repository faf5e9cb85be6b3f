#include "Offline/Code/ModelInstaller.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Platform.h"

namespace sprevian {

namespace fs = std::filesystem;

namespace {

bool readText(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// "a/./b" -> "a/b"; false for absolute paths and any ".." component.
bool normalisedRelative(const std::string& path, std::string& out) {
  if (path.empty() || path[0] == '/') return false;
  fs::path norm;
  for (const auto& part : fs::path(path)) {
    const std::string s = part.string();
    if (s == "..") return false;
    if (s == "." || s.empty()) continue;
    norm /= part;
  }
  out = norm.generic_string();
  return true;
}

// The entry lies inside `prefix`, or is one of the folders leading to it.
bool insidePrefix(const std::string& rel, const std::string& prefix) {
  if (prefix.empty()) return !rel.empty();
  if (rel == prefix || rel.rfind(prefix + "/", 0) == 0) return true;
  return prefix.rfind(rel + "/", 0) == 0;  // "model", "model/pev"
}

bool linkStaysInside(const std::string& entry, const std::string& target, const std::string& prefix) {
  if (target.empty() || target[0] == '/') return false;
  const std::string joined = (fs::path(entry).parent_path() / target).generic_string();
  fs::path norm;
  for (const auto& part : fs::path(joined)) {
    const std::string s = part.string();
    if (s == "." || s.empty()) continue;
    if (s == "..") {
      if (norm.empty()) return false;
      norm = norm.parent_path();
      continue;
    }
    norm /= part;
  }
  const std::string rel = norm.generic_string();
  return prefix.empty() ? !rel.empty() : (rel == prefix || rel.rfind(prefix + "/", 0) == 0);
}

bool copyData(archive* in, archive* out) {
  const void* buf;
  size_t size;
  la_int64_t offset;
  for (;;) {
    const int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_OK) return false;
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_OK) return false;
  }
}

// Extracts every entry of an archive (any format libarchive reads) below
// `destination`, refusing entries outside `prefix`.
bool extractArchive(const std::string& path, const std::string& destination, const std::string& prefix) {
  archive* in = archive_read_new();
  archive_read_support_format_all(in);
  archive_read_support_filter_all(in);
  archive* out = archive_write_disk_new();
  // Entry names are checked below and then made absolute under the
  // destination, so absolute paths are allowed at the writer; ".." and
  // writing through links stay refused there as a second guard.
  archive_write_disk_set_options(
      out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  bool ok = archive_read_open_filename(in, path.c_str(), 10240) == ARCHIVE_OK;
  archive_entry* entry = nullptr;
  while (ok) {
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      ok = false;
      break;
    }
    std::string rel;
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !normalisedRelative(name, rel) || !insidePrefix(rel, prefix)) {
      ok = false;
      break;
    }
    const char* sym = archive_entry_symlink(entry);
    const char* hard = archive_entry_hardlink(entry);
    if (sym != nullptr && !linkStaysInside(rel, sym, prefix)) {
      ok = false;
      break;
    }
    if (hard != nullptr) {
      std::string hrel;
      if (!normalisedRelative(hard, hrel) || !insidePrefix(hrel, prefix) || hrel == prefix) {
        ok = false;
        break;
      }
      archive_entry_set_hardlink(entry, (destination + "/" + hrel).c_str());
    }
    archive_entry_set_pathname(entry, (destination + "/" + rel).c_str());
    if (archive_write_header(out, entry) < ARCHIVE_OK) {
      ok = false;
      break;
    }
    if (archive_entry_size(entry) > 0 && !copyData(in, out)) ok = false;
    if (archive_write_finish_entry(out) < ARCHIVE_OK) ok = false;
  }
  archive_read_free(in);
  archive_write_free(out);
  return ok;
}

std::string documents() { return homePath("/Documents"); }

// Unpacks the package of `lang` beside the installed folder and moves it in
// place only after a complete extraction, so a failed update keeps the
// working model.
bool installFromPackage(const std::string& lang) {
  const std::string package = platform().settings().bundle + "/" + lang + ".tar.gz";
  std::error_code ec;
  if (!fs::exists(package, ec)) return false;
  const std::string work = documents() + "/" + lang;
  fs::create_directories(work, ec);
  const std::string target = work + "/" + lang + ".tar";
  fs::remove(target, ec);
  if (!ModelInstaller::decompressGzipFile(package, target)) return false;
  const std::string staging = documents() + "/.staging-" + lang;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  const std::string prefix = "model/pev/" + lang;
  const std::string unpacked = staging + "/" + prefix;
  if (!ModelInstaller::extractTar(target, staging, prefix) || !fs::is_directory(unpacked, ec)) {
    fs::remove_all(staging, ec);
    return false;
  }
  const std::string folder = ModelInstaller::modelFolder(lang);
  fs::create_directories(fs::path(folder).parent_path(), ec);
  fs::remove_all(folder, ec);
  fs::rename(unpacked, folder, ec);
  fs::remove_all(staging, ec);
  return !ec;
}

}  // namespace

std::string ModelInstaller::modelFolder(const std::string& lang) { return documents() + "/model/pev/" + lang; }
std::string ModelInstaller::configPath(const std::string& lang) { return modelFolder(lang) + "/config"; }

OptString ModelInstaller::resourceVersion(const std::string& lang, bool stripCr) {
  std::string text;
  if (!readText(platform().settings().bundle + "/" + lang + ".txt", text)) return std::nullopt;
  const auto nl = text.find('\n');
  std::string v = nl == std::string::npos ? "0.0.0" : text.substr(0, nl);
  if (stripCr) v.erase(std::remove(v.begin(), v.end(), '\r'), v.end());
  return v;
}

bool ModelInstaller::installLanguage(const std::string& lang) {
  std::string installed;
  if (readText(modelFolder(lang) + "/version.txt", installed)) {
    const OptString carried = resourceVersion(lang, lang == "zh-cmn-Hans-CN");
    if (!carried || *carried == installed) return true;
  }
  if (installFromPackage(lang)) return true;
  std::error_code ec;
  return fs::exists(configPath(lang), ec);  // a failed update keeps the installed model
}

void ModelInstaller::CopyOfflineModel() {
  installLanguage("en-US");
  installLanguage("zh-cmn-Hans-CN");
  CommonParams::shareParams().setModelVersions(resourceVersion("en-US", false),
                                               resourceVersion("zh-cmn-Hans-CN", false));
}

bool ModelInstaller::decompressGzipFile(const std::string& source, const std::string& destination) {
  gzFile in = gzopen(source.c_str(), "rb");
  if (in == nullptr) {
    platformLog("Failed to open gz file: " + source);
    return false;
  }
  std::FILE* out = std::fopen(destination.c_str(), "wb");
  if (out == nullptr) {
    platformLog("Failed to open output file: " + destination);
    gzclose(in);
    return false;
  }
  char buf[1024];
  bool ok = true;
  for (;;) {
    const int n = gzread(in, buf, sizeof buf);
    if (n < 0) {
      ok = false;  // a read error (a cut or corrupt archive) fails the step
      break;
    }
    if (n == 0) {
      // The end of the data must be the end of a complete member.
      int err = Z_OK;
      gzerror(in, &err);
      if (err != Z_OK && err != Z_STREAM_END) ok = false;
      break;
    }
    if (std::fwrite(buf, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      ok = false;
      break;
    }
  }
  if (std::fclose(out) != 0) ok = false;
  if (gzclose(in) != Z_OK) ok = false;
  if (!ok) std::remove(destination.c_str());
  return ok;
}

bool ModelInstaller::extractTar(const std::string& tarPath, const std::string& destination, const std::string& prefix) {
  return extractArchive(tarPath, destination, prefix);
}

bool ModelInstaller::decompressingfiles(const std::string& lang) {
  const std::string name = lang == "EN" ? "en-US.tar" : "zh-cmn-Hans-CN.tar";
  return extractArchive(platform().settings().bundle + "/" + name, documents(), "");
}

bool ModelInstaller::unzipWithFilePath(const std::string& archive, const std::string& destination,
                                       const std::string& /*unzipFileName*/) {
  std::error_code ec;
  if (!fs::is_directory(destination, ec) && !fs::create_directories(destination, ec)) return false;
  if (extractArchive(archive, destination, "")) {
    fs::remove(archive, ec);
    return true;
  }
  fs::remove_all(destination, ec);
  return false;
}

}  // namespace sprevian
