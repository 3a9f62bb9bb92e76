#pragma once
// SHA-256 digests of files, as lowercase hexadecimal text, for checking a
// downloaded archive against the digest its publisher lists. Keeps the
// crypto library out of every other header.
#include <string>

namespace vexa::io {

// The SHA-256 of the file's bytes as 64 lowercase hexadecimal digits; false
// (and `hex` left empty) when the file cannot be opened or read whole.
bool sha256_file(const char* path, std::string& hex);

}  // namespace vexa::io
