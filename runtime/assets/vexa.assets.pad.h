#pragma once
// The fixed 16-byte pad with which parcels store their texts and script
// payloads: stored byte i = plain byte i XOR pad[i mod 16]. The parcel writer
// and the reader share it; applying it twice gives the plain bytes back.
//
// This is obfuscation, not protection: the pad ships inside every build, so
// anyone holding a parcel and the executable can read the texts and scripts.
// Nothing secret belongs in a parcel, and the pad is never logged.

#include <cstddef>
#include <cstdint>

namespace vexa::assets {

inline constexpr uint8_t kParcelPad[16] = {0x5a, 0xc3, 0x17, 0x9e, 0x42, 0xd8, 0x6b, 0x21,
                                           0xf0, 0x3c, 0x88, 0x07, 0xb5, 0x64, 0x2e, 0xd1};

inline void parcel_scramble(uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) bytes[i] ^= kParcelPad[i & 15];
}

}  // namespace vexa::assets
