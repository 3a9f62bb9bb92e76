// Fuzz target: the HTTP server's request reader on arbitrary bytes: finding
// the end of the head, parsing it, and decoding its path and query. Nothing
// may crash or read past the input, and a head that parses keeps the shape
// the server relies on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "io/vexa.http.server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t end = vexa::io::http_find_head_end(bytes, 0);
  if (end > size) std::abort();
  vexa::io::HttpRequestHead head;
  const int status = vexa::io::http_parse_request_head(end ? bytes.substr(0, end) : bytes, 100, head);
  if (status != 0) {
    if (status != 400 && status != 431 && status != 501 && status != 505) std::abort();
    return 0;
  }
  if (head.method.empty() || head.target.empty() || head.target[0] != '/' || head.headers.size() > 100) std::abort();
  const std::string_view target = head.target;
  const size_t question = target.find('?');
  const std::string path = vexa::io::http_decode_url(target.substr(0, question), false);
  if (path.size() > target.size()) std::abort();
  vexa::io::HttpServedHeaders params;
  if (question != std::string_view::npos) vexa::io::http_parse_query(target.substr(question + 1), params);
  vexa::io::http_parse_query(bytes.substr(end), params);
  return 0;
}
