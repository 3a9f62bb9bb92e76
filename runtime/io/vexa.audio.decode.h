#pragma once
// Decoding a whole sound file held in memory into a Sound: Ogg Vorbis through
// stb_vorbis, WAV, FLAC and MP3 through libsndfile's virtual I/O. The decoder
// is chosen by the first four bytes: "fLaC" FLAC, "RIFF" WAV, "OggS" Ogg
// Vorbis, anything else MP3. Sounds of more than two channels keep the first
// two.
#include <cstdint>
#include <string>

#include "io/vexa.audio.mixer.h"

namespace vexa::audio {

enum class SoundFormat : uint8_t { flac, wav, ogg, mp3 };

SoundFormat sound_format(const uint8_t* bytes, uint64_t length);
const char* sound_format_name(SoundFormat format);

// Decodes `bytes` (read only during the call) into `out`. On failure `out` is
// left empty and `error` holds the decoder's message.
bool decode_sound(const uint8_t* bytes, uint64_t length, Sound& out, std::string& error);

}  // namespace vexa::audio
