// The check of sound files before they are packed as bytes assets.
#include "tools/pack/sound_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "io/vexa.audio.decode.h"

namespace vexa::pack {

namespace {

bool extension_format(const std::string& file, vexa::audio::SoundFormat& out) {
  std::string ext = std::filesystem::path(file).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return (char)std::tolower(c); });
  if (ext == ".wav") out = vexa::audio::SoundFormat::wav;
  else if (ext == ".flac") out = vexa::audio::SoundFormat::flac;
  else if (ext == ".ogg") out = vexa::audio::SoundFormat::ogg;
  else if (ext == ".mp3") out = vexa::audio::SoundFormat::mp3;
  else return false;
  return true;
}

}  // namespace

bool check_sound_file(const std::string& file, const Bytes& bytes, std::string& error) {
  vexa::audio::SoundFormat expected{};
  if (!extension_format(file, expected)) {
    error = file + ": not a sound file (a sound ends in .wav, .flac, .ogg or .mp3)";
    return false;
  }
  // The engine picks the decoder by the first four bytes, whatever the name.
  const vexa::audio::SoundFormat found = vexa::audio::sound_format(bytes.data(), bytes.size());
  if (found != expected) {
    error = file + ": the file's contents are " + vexa::audio::sound_format_name(found) + ", not " +
            vexa::audio::sound_format_name(expected);
    return false;
  }
  vexa::audio::Sound sound;
  std::string reason;
  if (!vexa::audio::decode_sound(bytes.data(), bytes.size(), sound, reason)) {
    error = file + ": the " + std::string(vexa::audio::sound_format_name(expected)) + " decoder refuses it: " + reason;
    return false;
  }
  return true;
}

}  // namespace vexa::pack
