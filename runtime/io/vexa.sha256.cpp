/*
 * Hashes a file in 64 KiB pieces through OpenSSL's EVP interface and writes the digest as text.
 * The descriptor and the digest context are released by their owners on every return, and the
 * caller's string is filled only after the last step has succeeded.
 */
#include "io/vexa.sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "io/vexa.io.h"

namespace vexa::io {

bool sha256_file(const char* path, std::string& hex) {
  hex.clear();
  if (!path || !path[0]) return false;
  // Only a regular file is hashed.
  const int fd = open_regular(path);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  unsigned char buffer[64 * 1024];
  for (;;) {
    const std::int64_t got = read_up_to(fd, buffer, sizeof(buffer));
    if (got < 0) return false;
    if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer, (size_t)got) != 1) return false;
    // A short count is taken as the end of the file; a file of exactly 65536 bytes needs a second
    // read, which gives 0.
    if ((size_t)got < sizeof(buffer)) break;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return false;
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0xA5 becomes "a5".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  hex = std::move(out);
  return true;
}

}  // namespace vexa::io
