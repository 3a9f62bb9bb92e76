#pragma once
// Sound files packed as bytes assets: WAV, FLAC, Ogg Vorbis and MP3 files go
// into parcels as they are, after a check that the engine will play them.
#include <string>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

// Whether `file` (by its extension: .wav, .flac, .ogg or .mp3, any case) may be
// packed as a sound: the file's first bytes must name the same format as its
// extension, and the engine's decoder must decode it. On refusal `error` says
// why, naming the file.
bool check_sound_file(const std::string& file, const Bytes& bytes, std::string& error);

}  // namespace vexa::pack
