#include "io/vexa.sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace vexa::io {

bool sha256_file(const char* path, std::string& hex) {
  hex.clear();
  if (!path || !path[0]) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  unsigned char buffer[64 * 1024];
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof(buffer), file.get());
    if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer, got) != 1) return false;
    if (got < sizeof(buffer)) break;
  }
  // A short read is the end only when no read error came with it.
  if (std::ferror(file.get())) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return false;
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  hex = std::move(out);
  return true;
}

}  // namespace vexa::io
