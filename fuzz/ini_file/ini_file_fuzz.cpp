// The INI library on any existing file content and any section, key and value.
// A store the library accepts reads back exactly (and cut to fit, as its
// start), its section's body shows the key's line, every other key and every
// other section's body keep what they had, and the file keeps its owner's mode
// bits (group and others lose theirs: it holds a pre-shared key); a
// refused store leaves the file byte for byte as it was. Whether a store is refused follows the
// names and values the library documents as refused, nothing else.
// An input with an empty key (which ini_puts always refuses) stores its value
// as the section's record line with ini_putrecord instead: the section's body
// reads back as exactly that line, every other section keeps its body and
// every key outside the section its value.
// After an accepted store the key is removed again (a null value), then its
// section (a null key): each reads back as missing, other sections unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ini_file.h"

namespace {

constexpr mode_t file_mode = 0640;

// A folder of its own, in TMPDIR (fuzz/run.sh points it at a memory file
// system, since every run renames and syncs a file), else in /dev/shm.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    const char* base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir
                       : ::access("/dev/shm", W_OK) == 0    ? "/dev/shm"
                                                            : "/tmp";
    std::string pattern = std::string(base) + "/ini_fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    folder_ = pattern;
    file_ = folder_ + "/nvram.ini";
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    if (DIR* dir = ::opendir(folder_.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
          ::unlink((folder_ + "/" + name).c_str());
        }
      }
      ::closedir(dir);
    }
    ::rmdir(folder_.c_str());
  }

  [[nodiscard]] const char* file() const { return file_.c_str(); }

 private:
  std::string folder_;
  std::string file_;
};

ScratchFolder& scratch() {
  static ScratchFolder folder;
  return folder;
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const char* path, const std::string& content) {
  ::unlink(path);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, file_mode);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::fchmod(fd, file_mode) == 0);  // whatever the umask
  FUZZ_CHECK(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// A C string stops at its first NUL: so do the names and values the library sees.
std::string as_c_string(const std::string& text) { return text.substr(0, text.find('\0')); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

bool acceptable(std::string_view section, std::string_view key, std::string_view value) {
  const bool section_ok =
      !section.empty() && !has_line_break(section) && section.find(']') == section.npos;
  const bool key_ok = !key.empty() && !has_line_break(key) && key.find('=') == key.npos &&
                      key.front() != '[' && key.front() != ';' && key.front() != '#' &&
                      !is_blank(key.front()) && !is_blank(key.back());
  return section_ok && key_ok && !has_line_break(value);
}

// Headers naming the section exactly: "[" after optional blanks, the name up
// to the first "]". A UTF-8 byte-order mark before the first line is not part of it.
int headers_naming(const std::string& content, const std::string& section) {
  int count = 0;
  const std::string_view bom = "\xef\xbb\xbf";
  std::istringstream lines(content.compare(0, bom.size(), bom) == 0 ? content.substr(bom.size())
                                                                    : content);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == line.npos || line[start] != '[') {
      continue;
    }
    const std::size_t close = line.find(']', start);
    count += close != line.npos && line.compare(start + 1, close - start - 1, section) == 0;
  }
  return count;
}

struct Probe {
  std::string section;
  std::string key;
};

// Names that may be in the file: each "key=" under the last "[section]" before
// it, taken roughly. Names that turn out absent are compared just the same.
std::vector<Probe> probes_of(const std::string& content) {
  std::vector<Probe> probes;
  std::optional<std::string> section;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line) && probes.size() < 64) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == line.npos) {
      continue;
    }
    line.erase(0, start);
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      section = close == line.npos ? std::nullopt : std::optional(line.substr(1, close - 1));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!section || eq == line.npos) {
      continue;
    }
    std::string key = line.substr(0, eq);
    while (!key.empty() && is_blank(key.back())) {
      key.pop_back();
    }
    probes.push_back({as_c_string(*section), as_c_string(key)});
  }
  return probes;
}

struct Reading {
  int length;
  std::string text;
  bool operator==(const Reading&) const = default;
};

// A reading ends with a NUL inside the buffer, right after the length it
// returns ("" when absent); the text itself may hold the file's NUL bytes.
Reading checked_reading(int n, const std::string& buf) {
  if (n < 0) {
    FUZZ_CHECK(n == -1 && buf[0] == '\0');
    return {n, ""};
  }
  FUZZ_CHECK(static_cast<std::size_t>(n) < buf.size() && buf[static_cast<std::size_t>(n)] == '\0');
  return {n, buf.substr(0, static_cast<std::size_t>(n))};
}

Reading read_key(const std::string& section, const std::string& key, std::size_t size,
                 const char* path) {
  std::string buf(size, '\x7f');
  const int n =
      ini_readvalue(section.c_str(), key.c_str(), buf.data(), static_cast<int>(size), path);
  return checked_reading(n, buf);
}

Reading read_section(const std::string& section, std::size_t size, const char* path) {
  std::string buf(size, '\x7f');
  const int n = ini_readsection(section.c_str(), buf.data(), static_cast<int>(size), path);
  return checked_reading(n, buf);
}

bool has_line_starting(const std::string& body, const std::string& start) {
  for (std::size_t at = 0; at != std::string::npos;) {
    if (body.compare(at, start.size(), start) == 0) {
      return true;
    }
    at = body.find('\n', at);
    at = at == std::string::npos ? at : at + 1;
  }
  return false;
}

// After a store: a refused one (0) left the file as it was, an accepted one
// (1) kept the owner's bits of the file's mode and dropped the others', 0600
// for a new file. True when accepted.
bool check_outcome(int stored, const std::string& content, bool file_exists, const char* path) {
  if (stored == 0) {
    if (file_exists) {
      FUZZ_CHECK(read_file(path) == content);
    } else {
      FUZZ_CHECK(::access(path, F_OK) != 0);
    }
    return false;
  }
  struct stat st {};
  FUZZ_CHECK(::stat(path, &st) == 0);
  FUZZ_CHECK((st.st_mode & 07777) == (file_exists ? (file_mode & 0700) : 0600));
  return true;
}

int check_record(const std::string& section, const std::string& line, const std::string& content,
                 bool file_exists, const std::vector<Probe>& probes,
                 const std::vector<Reading>& before, const std::vector<Reading>& bodies_before,
                 std::size_t read_size) {
  const char* path = scratch().file();
  const int stored = ini_putrecord(section.c_str(), line.c_str(), path);
  FUZZ_CHECK(stored == 0 || stored == 1);
  // A record line has the rules of a key; a repeated section is left alone.
  const bool repeated = file_exists && headers_naming(content, section) > 1;
  FUZZ_CHECK((stored == 1) == (acceptable(section, line, "") && !repeated));
  if (!check_outcome(stored, content, file_exists, path)) {
    return 0;
  }
  FUZZ_CHECK(read_section(section, read_size, path) ==
             (Reading{static_cast<int>(line.size()), line}));
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (probes[i].section != section) {
      FUZZ_CHECK(read_section(probes[i].section, read_size, path) == bodies_before[i]);
      FUZZ_CHECK(read_key(probes[i].section, probes[i].key, read_size, path) == before[i]);
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool file_exists = input.ConsumeBool();
  const std::string section = as_c_string(input.ConsumeRandomLengthString(64));
  const std::string key = as_c_string(input.ConsumeRandomLengthString(64));
  const std::string value = as_c_string(input.ConsumeRandomLengthString(512));
  const std::string content = input.ConsumeRemainingBytesAsString();

  const char* path = scratch().file();
  if (file_exists) {
    write_file(path, content);
  } else {
    ::unlink(path);
  }
  // Room for any value or body the file can hold once the entry is added.
  const std::size_t read_size = content.size() + section.size() + key.size() + value.size() + 16;
  const std::vector<Probe> probes = probes_of(content);
  std::vector<Reading> before;
  std::vector<Reading> bodies_before;
  for (const Probe& p : probes) {
    before.push_back(read_key(p.section, p.key, read_size, path));
    bodies_before.push_back(read_section(p.section, read_size, path));
  }

  if (key.empty()) {
    return check_record(section, value, content, file_exists, probes, before, bodies_before,
                        read_size);
  }

  const int stored = ini_puts(section.c_str(), key.c_str(), value.c_str(), path);
  FUZZ_CHECK(stored == 0 || stored == 1);
  FUZZ_CHECK((stored == 1) == acceptable(section, key, value));
  if (!check_outcome(stored, content, file_exists, path)) {
    return 0;
  }

  const Reading back = read_key(section, key, read_size, path);
  FUZZ_CHECK(back.length == static_cast<int>(value.size()));
  FUZZ_CHECK(back.text == value);

  // Cut to fit a buffer of half its size: the start of the value.
  const std::size_t cut_size = 1 + value.size() / 2;
  const Reading cut = read_key(section, key, cut_size, path);
  FUZZ_CHECK(cut.text == value.substr(0, cut_size - 1));

  // The section's body shows the key's line; other sections' bodies are as they were.
  const Reading body = read_section(section, read_size, path);
  FUZZ_CHECK(body.length > 0 && has_line_starting(body.text, key + "="));
  const Reading cut_body = read_section(section, cut_size, path);
  FUZZ_CHECK(cut_body.text.size() < cut_size && body.text.starts_with(cut_body.text));

  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (probes[i].section != section) {
      FUZZ_CHECK(read_section(probes[i].section, read_size, path) == bodies_before[i]);
    }
    if (probes[i].section == section && probes[i].key == key) {
      continue;
    }
    FUZZ_CHECK(read_key(probes[i].section, probes[i].key, read_size, path) == before[i]);
  }

  // The usual argument list reads the same value; a missing key gives the default.
  std::string usual(read_size, '\x7f');
  FUZZ_CHECK(ini_gets(section.c_str(), key.c_str(), "dflt", usual.data(),
                      static_cast<int>(read_size), path) == static_cast<int>(value.size()));
  FUZZ_CHECK(usual.compare(0, value.size() + 1, value.c_str(), value.size() + 1) == 0);

  // Sections by index: every name found reads back as a section, and the
  // stored one is among them.
  bool listed = false;
  for (int index = 0; index < 256; ++index) {
    std::string name(read_size, '\x7f');
    const int n = ini_getsection(index, name.data(), static_cast<int>(read_size), path);
    FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) < read_size &&
               name[static_cast<std::size_t>(n)] == '\0');
    if (n == 0) {
      break;
    }
    name.resize(static_cast<std::size_t>(n));
    if (name.find('\0') == std::string::npos) {
      FUZZ_CHECK(read_section(name, read_size, path).length >= 0);
    }
    listed = listed || name == section;
  }
  FUZZ_CHECK(listed || headers_naming(read_file(path).value_or(""), section) > 256);

  // A batch of the key and a second one stores both at once.
  const std::string second = key + "_b";
  const std::array<const char*, 2> keys = {key.c_str(), second.c_str()};
  const std::array<const char*, 2> values = {value.c_str(), key.c_str()};
  FUZZ_CHECK(ini_putkeys(section.c_str(), keys.data(), values.data(), 2, path) == 1);
  FUZZ_CHECK(read_key(section, key, read_size, path).text == value);
  FUZZ_CHECK(read_key(section, second, read_size, path).text == key);

  // A null value removes the key and nothing else; a null key the section.
  FUZZ_CHECK(ini_puts(section.c_str(), key.c_str(), nullptr, path) == 1);
  FUZZ_CHECK(read_key(section, key, read_size, path).length == -1);
  FUZZ_CHECK(ini_gets(section.c_str(), key.c_str(), "dflt", usual.data(),
                      static_cast<int>(read_size), path) == 4);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (probes[i].section != section) {
      FUZZ_CHECK(read_key(probes[i].section, probes[i].key, read_size, path) == before[i]);
    }
  }
  FUZZ_CHECK(ini_puts(section.c_str(), nullptr, nullptr, path) == 1);
  FUZZ_CHECK(read_section(section, read_size, path).length == -1);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (probes[i].section != section) {
      FUZZ_CHECK(read_section(probes[i].section, read_size, path) == bodies_before[i]);
    }
  }
  return 0;
}
