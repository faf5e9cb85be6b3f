#include "Offline/Code/ModelInstaller.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The part of `rel` below `prefix` ("" for the prefix itself); false for the
// folders leading to it.
bool belowPrefix(const std::string& rel, const std::string& prefix, std::string& below) {
  if (prefix.empty()) {
    below = rel;
    return true;
  }
  if (rel == prefix) {
    below.clear();
    return true;
  }
  if (rel.rfind(prefix + "/", 0) != 0) return false;
  below = rel.substr(prefix.size() + 1);
  return true;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at) out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Resolves `path` (relative to the folder `root`) as the system would, with
// every link met on disk followed (relative targets only), and never above
// `root`, not even on the way: a link chain cannot leave the folder through
// the folders around it. Parts not on disk yet count as folders. `out` is
// the resolved path relative to `root`.
bool resolveInside(const std::string& root, const std::string& path, std::string& out) {
  constexpr int kMaxHops = 40;
  std::vector<std::string> done;
  std::vector<std::string> todo = components(path);
  std::reverse(todo.begin(), todo.end());  // the next part at the back
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (done.empty()) return false;
      done.pop_back();
      continue;
    }
    done.push_back(part);
    const std::string here = root + "/" + joined(done);
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > kMaxHops) return false;
    std::vector<char> buf(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(here.c_str(), buf.data(), PATH_MAX);
    if (n <= 0 || buf[0] == '/') return false;
    done.pop_back();
    std::vector<std::string> target = components(std::string(buf.data(), static_cast<size_t>(n)));
    todo.insert(todo.end(), target.rbegin(), target.rend());
  }
  out = joined(done);
  return true;
}

// A link at `at` (relative to `root`) with the target text `target` resolves inside `root`.
bool linkResolvesInside(const std::string& root, const std::string& at, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  const std::string parent = fs::path(at).parent_path().generic_string();
  std::string resolved;
  return resolveInside(root, parent.empty() ? target : parent + "/" + target, resolved);
}

// Every entry under `root`, as the whole package left them: only folders,
// regular files and links that resolve inside (a later entry can change what
// an earlier link resolves to).
bool everyEntrySound(const std::string& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::file_type type = it->symlink_status(ec).type();
    if (type == fs::file_type::directory || type == fs::file_type::regular) continue;
    if (type != fs::file_type::symlink) return false;
    const std::string at = fs::relative(it->path(), root, ec).generic_string();
    const std::string target = fs::read_symlink(it->path(), ec).string();
    if (ec || !linkResolvesInside(root, at, target)) return false;
  }
  return !ec;
}

// Copies an entry's data: first the size its header declared (already
// taken from the budget), anything past it from `budget`.
bool copyData(archive* in, archive* out, uint64_t declared, uint64_t& budget) {
  const void* buf;
  size_t size;
  la_int64_t offset;
  for (;;) {
    const int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_OK) return false;
    const uint64_t fromDeclared = std::min<uint64_t>(size, declared);
    declared -= fromDeclared;
    if (size - fromDeclared > budget) return false;
    budget -= size - fromDeclared;
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_OK) return false;
  }
}

// A package holds folders, regular files, links and hard links only: a
// device node, FIFO or socket in the model folder is refused like a link
// leading out (it could expose a device, or stand where the engine expects a
// file it then cannot read).
bool admittedType(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) {
    // A hard link's own type is that of its target, which admit() checks on disk.
    const mode_t type = archive_entry_filetype(entry);
    return type == 0 || type == AE_IFREG;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
    case AE_IFREG:
    case AE_IFLNK:
      return true;
    default:
      return false;
  }
}

// One archive's extraction: the resolved destination, the folder its
// entries must lie in, and what the package may still write.
struct Extraction {
  std::string root;    // resolved destination (no link on its path)
  std::string prefix;  // relative to `root`
  std::string inside;  // root + "/" + prefix: links resolve in here
  uint64_t budget = 0;
  uint64_t entriesLeft = 0;
  uint64_t declared = 0;  // of the current entry

  // Checks one entry and points it at its place under the destination.
  bool admit(archive_entry* entry) {
    if (entriesLeft == 0) return false;
    --entriesLeft;
    if (!admittedType(entry)) return false;
    std::string rel, below;
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !normalisedRelative(name, rel) || !insidePrefix(rel, prefix)) return false;
    const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
    // The model folder and the folders leading to it can only be folders.
    if (!belowPrefix(rel, prefix, below) || below.empty()) {
      if (!folder) return false;
    }
    // The declared size counts whole (a sparse file takes it on disk as it reads).
    declared = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                   ? static_cast<uint64_t>(archive_entry_size(entry))
                   : 0;
    if (declared > budget) return false;
    budget -= declared;
    if (const char* sym = archive_entry_symlink(entry)) {
      if (!linkResolvesInside(inside, below, sym)) return false;
    }
    if (const char* hard = archive_entry_hardlink(entry)) {
      std::string hrel, hbelow, resolved;
      if (!normalisedRelative(hard, hrel) || !belowPrefix(hrel, prefix, hbelow) || hbelow.empty() ||
          !resolveInside(inside, hbelow, resolved) || resolved.empty()) {
        return false;
      }
      // Only a file already unpacked: a hard link to a link would be a link
      // that resolves from another folder.
      struct stat st {};
      const std::string target = inside + "/" + resolved;
      if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
      archive_entry_set_hardlink(entry, target.c_str());
    }
    archive_entry_set_pathname(entry, (root + "/" + rel).c_str());
    return true;
  }
};

// Extracts every entry of an archive (any format libarchive reads) below
// `destination`, refusing entries outside `prefix`, links that resolve
// outside it and contents past the limits.
bool extractArchive(const std::string& path, const std::string& destination, const std::string& prefix) {
  // Extraction goes through the resolved destination: links on the way to
  // it (a home folder under a linked path) are the host's, not the
  // package's, and the writer's refusal to write through links then only
  // meets links the package made.
  std::error_code ec;
  const std::string root = fs::canonical(destination, ec).string();
  if (ec) return false;
  const ModelInstaller::Limits limits = ModelInstaller::limits();
  Extraction x{root, prefix, prefix.empty() ? root : root + "/" + prefix, limits.maxBytes, limits.maxEntries, 0};
  archive* in = archive_read_new();
  archive_read_support_format_all(in);
  archive_read_support_filter_all(in);
  archive* out = archive_write_disk_new();
  archive_write_disk_set_options(
      out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  bool ok = archive_read_open_filename(in, path.c_str(), 10240) == ARCHIVE_OK;
  archive_entry* entry = nullptr;
  while (ok) {
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN || !x.admit(entry) || archive_write_header(out, entry) < ARCHIVE_OK) {
      ok = false;
      break;
    }
    if (!copyData(in, out, x.declared, x.budget)) ok = false;
    if (archive_write_finish_entry(out) < ARCHIVE_OK) ok = false;
  }
  archive_read_free(in);
  archive_write_free(out);
  return ok && (!fs::is_directory(x.inside, ec) || everyEntrySound(x.inside));
}

std::string documents() { return homePath("/Documents"); }

// Header, extended header and padding blocks a tar entry may add to its contents.
constexpr uint64_t kTarBytesPerEntry = 4096;

std::mutex& limitsMutex() {
  static std::mutex m;
  return m;
}

ModelInstaller::Limits& currentLimits() {
  static ModelInstaller::Limits l;
  return l;
}

ModelInstaller::Move& currentMove() {
  static ModelInstaller::Move m;
  return m;
}

// Renames `from` to `to` through the installed move (tests inject failures).
bool moveFolder(const fs::path& from, const fs::path& to) {
  ModelInstaller::Move m;
  {
    std::lock_guard<std::mutex> lock(limitsMutex());
    m = currentMove();
  }
  std::error_code ec;
  if (m) {
    ec = m(from.string(), to.string());
  } else {
    fs::rename(from, to, ec);
  }
  if (ec) platformLog("Failed to move " + from.string() + " to " + to.string() + ": " + ec.message());
  return !ec;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Where the model folder of `lang` really lies: links on the way to it (and
// the folder itself when it is a link) are the host's, so staging, the old
// model's place aside and the new model all sit in one folder of one file
// system, and every move between them is a rename that cannot cross devices.
struct Places {
  fs::path folder;  // the model folder, resolved
  fs::path aside;   // the installed model while the new one moves in
  fs::path lock;    // the installations of the language take turns on this file
};

bool placesOf(const std::string& lang, Places& out) {
  std::error_code ec;
  out.folder = fs::weakly_canonical(ModelInstaller::modelFolder(lang), ec);
  if (ec) return false;
  const fs::path parent = out.folder.parent_path();
  out.aside = parent / (".previous-" + lang);
  out.lock = parent / (".install-" + lang + ".lock");
  return true;
}

// The exclusive lock of one language's installation across processes; the
// constructor waits for it. Within a process the installations take turns
// on a mutex first.
class InstallLock {
 public:
  explicit InstallLock(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return;
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::mutex& installMutex() {
  static std::mutex m;
  return m;
}

// Removes what installations that ended mid-way left (a killed process):
// the folders and files in `dir` whose names start with `prefix`. Called
// with the language's lock held, so none of them is in use.
void clearLeftovers(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  std::vector<fs::path> left;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) left.push_back(it->path());
  }
  for (const fs::path& p : left) fs::remove_all(p, ec);
}

// A new folder or file of a unique name from `pattern` (ending in XXXXXX); empty on failure.
std::string uniqueTemp(const fs::path& pattern, bool folder) {
  std::string name = pattern.string();
  if (folder) return ::mkdtemp(name.data()) != nullptr ? name : std::string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::string();
  ::close(fd);
  return name;
}

// An installed model left aside by an update that did not finish (the
// process ended between its two moves) goes back in place.
void recoverAside(const Places& at) {
  if (present(at.folder) || !present(at.aside)) return;
  moveFolder(at.aside, at.folder);
}

// Moves the unpacked folder into place: the installed model first goes
// aside, and comes back when the new one cannot move in.
bool replaceFolder(const fs::path& unpacked, const Places& at) {
  std::error_code ec;
  fs::remove_all(at.aside, ec);
  const bool had = present(at.folder);
  if (had && !moveFolder(at.folder, at.aside)) return false;
  if (!moveFolder(unpacked, at.folder)) {
    if (had) moveFolder(at.aside, at.folder);
    return false;
  }
  fs::remove_all(at.aside, ec);
  return true;
}

// The unpacked model holds what its load needs first: the option file the
// engine is pointed at. A package without it would replace a working model
// with one no start-up can load.
bool loadable(const fs::path& unpacked) {
  std::error_code ec;
  const fs::path config = unpacked / "config";
  if (!fs::is_regular_file(fs::status(config, ec)) || fs::file_size(config, ec) == 0 || ec) {
    platformLog("The model package has no option file: " + config.string());
    return false;
  }
  return true;
}

// Gunzips the package of `lang` to "<lang>.tar" in its work folder (through
// a file of a unique name, renamed once whole); false on failure.
bool unpackArchive(const std::string& lang, std::string& target) {
  const std::string package = platform().settings().bundle + "/" + lang + ".tar.gz";
  std::error_code ec;
  if (!fs::exists(package, ec)) return false;
  const std::string work = documents() + "/" + lang;
  fs::create_directories(work, ec);
  clearLeftovers(work, "." + lang + ".tar-");
  target = work + "/" + lang + ".tar";
  fs::remove(target, ec);
  const std::string partial = uniqueTemp(fs::path(work) / ("." + lang + ".tar-XXXXXX"), false);
  if (partial.empty()) return false;
  // The decompressed archive holds the contents and, per entry, headers and
  // padding (a few blocks at most): a gzip bomb stops there already.
  const ModelInstaller::Limits limits = ModelInstaller::limits();
  const uint64_t tarBound = limits.maxBytes + (limits.maxEntries + 2) * kTarBytesPerEntry;
  if (!ModelInstaller::decompressGzipFile(package, partial, tarBound)) return false;
  fs::rename(partial, target, ec);
  if (ec) fs::remove(partial, ec);
  return !ec;
}

// Unpacks the package of `lang` beside the installed folder (in a staging
// folder of a unique name) and moves it in place only after a complete
// extraction that holds what a load needs, so a failed update keeps the
// working model. The language's installation lock is held.
bool installFromPackage(const std::string& lang, const Places& at) {
  std::string target;
  if (!unpackArchive(lang, target)) return false;
  std::error_code ec;
  const std::string staging = uniqueTemp(at.folder.parent_path() / (".staging-" + lang + "-XXXXXX"), true);
  bool ok = !staging.empty();
  if (ok) {
    const std::string prefix = "model/pev/" + lang;
    const fs::path unpacked = fs::path(staging) / prefix;
    ok = ModelInstaller::extractTar(target, staging, prefix) && fs::is_directory(fs::symlink_status(unpacked, ec)) &&
         loadable(unpacked) && replaceFolder(unpacked, at);
    fs::remove_all(staging, ec);
  }
  if (!ok) fs::remove(target, ec);
  return ok;
}

}  // namespace

void ModelInstaller::setMove(Move rename) {
  std::lock_guard<std::mutex> lock(limitsMutex());
  currentMove() = std::move(rename);
}

void ModelInstaller::setLimits(const Limits& limits) {
  std::lock_guard<std::mutex> lock(limitsMutex());
  currentLimits() = limits;
}

ModelInstaller::Limits ModelInstaller::limits() {
  std::lock_guard<std::mutex> lock(limitsMutex());
  return currentLimits();
}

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
  // Start-ups at once (threads of one process, or processes on one home)
  // take turns: each finds the model the one before left, whole.
  std::lock_guard<std::mutex> turn(installMutex());
  std::error_code ec;
  fs::create_directories(fs::path(modelFolder(lang)).parent_path(), ec);
  Places at;
  if (!placesOf(lang, at)) return fs::exists(configPath(lang), ec);
  InstallLock lock(at.lock);
  if (!lock.held()) {
    // Nothing can be written there (read-only storage): the model stays as it is.
    platformLog("Cannot lock " + at.lock.string() + ": the model is not updated");
    return fs::exists(configPath(lang), ec);
  }
  recoverAside(at);
  clearLeftovers(at.folder.parent_path(), ".staging-" + lang);
  std::string installed;
  if (readText(modelFolder(lang) + "/version.txt", installed)) {
    const OptString carried = resourceVersion(lang, lang == "zh-cmn-Hans-CN");
    if (!carried || *carried == installed) return true;
  }
  if (installFromPackage(lang, at)) return true;
  return fs::exists(configPath(lang), ec);  // a failed update keeps the installed model
}

void ModelInstaller::CopyOfflineModel() {
  installLanguage("en-US");
  installLanguage("zh-cmn-Hans-CN");
  CommonParams::shareParams().setModelVersions(resourceVersion("en-US", false),
                                               resourceVersion("zh-cmn-Hans-CN", false));
}

bool ModelInstaller::decompressGzipFile(const std::string& source, const std::string& destination, uint64_t maxBytes) {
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
    if (static_cast<uint64_t>(n) > maxBytes ||
        std::fwrite(buf, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      ok = false;
      break;
    }
    maxBytes -= static_cast<uint64_t>(n);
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
