#pragma once
// A temporary folder of a test's own: made unique under $TMPDIR (or /tmp) and
// removed with everything in it when the object goes out of scope, so tests
// running at the same time never meet each other's files and leave none.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vexa::test {

// "<$TMPDIR or /tmp>/<prefix>-XXXXXX": a template for mkdtemp.
inline std::string temp_template(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
}

class TempFolder {
 public:
  explicit TempFolder(const char* prefix = "vexa-test") {
    std::string tmpl = temp_template(prefix);
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as text for the C-style file calls.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace vexa::test
