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

// MP3 has no magic of its own: the engine takes any other file for MP3. A
// real one begins with an ID3 tag or a frame header (11 set sync bits).
bool begins_like_mp3(const Bytes& bytes) {
  if (bytes.size() >= 3 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') return true;
  return bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0;
}

// Whether the first bytes (up to 256) are printable text: letters, digits,
// punctuation, blanks and line ends, or UTF-8 sequences.
bool looks_like_text(const Bytes& bytes) {
  const size_t n = std::min<size_t>(bytes.size(), 256);
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (c >= 0x80 || c == '\n' || c == '\r' || c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return false;
  }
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
  if (found != expected && found == vexa::audio::SoundFormat::mp3 && !begins_like_mp3(bytes)) {
    const std::string what = bytes.empty()               ? "it is empty"
                             : looks_like_text(bytes)    ? "it holds text"
                                                         : "its first bytes are no sound format's";
    error = file + ": not " + vexa::audio::sound_format_name(expected) + " data: " + what +
            " (a WAV file begins with \"RIFF\", FLAC with \"fLaC\", Ogg Vorbis with \"OggS\", MP3 with \"ID3\" or "
            "a frame header)";
    return false;
  }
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
