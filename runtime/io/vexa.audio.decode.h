#pragma once
// Decoding a whole sound file held in memory into a Sound, through
// libsndfile's virtual I/O: WAV, FLAC, Ogg Vorbis and MP3. The format is known
// by the first four bytes: "fLaC" FLAC, "RIFF" WAV, "OggS" Ogg Vorbis, anything
// else MP3. (Ogg goes through libsndfile's libvorbis rather than stb_vorbis,
// which crashes on some malformed streams.) Sounds of more than two channels
// keep the first two.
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
