#pragma once
// `n` zero bytes deflated at level 9, made a megabyte at a time: a small
// stream that inflates to a large answer. `window_bits` as deflateInit2 takes
// it: 15 for a zlib stream, 31 for a gzip one.

#include <zlib.h>

#include <algorithm>
#include <string>

namespace vexa::test {

inline std::string deflated_zeros(size_t n, int window_bits = 15) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[65536];
  for (size_t left = n;;) {
    const size_t part = std::min(left, zeros.size());
    z.next_in = (Bytef*)zeros.data();
    z.avail_in = (uInt)part;
    left -= part;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      z.next_out = (Bytef*)buffer;
      z.avail_out = sizeof buffer;
      status = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH && status == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

}  // namespace vexa::test
