// vexa: audio — sound for game scripts. Define a sound once from a bytes asset
// (a WAV, FLAC, Ogg Vorbis or MP3 file that vexa-pack packed), then play it
// once or looping; each playing instance is a voice, named by the number that
// play or loop returned, and can be stopped, panned, made louder or quieter,
// sped up or slowed down (which also changes its pitch) and paused. A voice
// that has ended answers playing false, and steering it does nothing.
//
//   import "vexa: audio" for Audio
//
//   Audio.define("jump", "sounds/jump")      // sound id, bytes asset id
//   var voice = Audio.play("jump")           // at the sound's own volume
//   Audio.set_pan(voice, -0.5)               // a little to the left
//   Audio.define("theme", "sounds/theme")
//   var music = Audio.loop("theme", 0.4)
//   Audio.set_pitch(music, 1.5)
//   if (Audio.playing(music)) Audio.stop(music)
class Audio {
  foreign static define_source(sound_id, asset_id)
  foreign static play(sound_id, volume)
  foreign static loop(sound_id, volume)
  foreign static stop(voice)
  foreign static pan(voice, pan)
  foreign static pan_of(voice)
  foreign static volume(voice, volume)
  foreign static volume_of(voice)
  foreign static pitch(voice, speed)
  foreign static pitch_of(voice)
  foreign static pause(voice, paused)
  foreign static pause_of(voice)
  foreign static playing(voice)

  // The voice number of a sound that could not be played (never defined).
  static invalid { 4294967295 }

  // Decodes the bytes asset and keeps it under the sound id; a later define
  // with the same id replaces the sound (its playing voices stop). A file that
  // fails to decode is logged and leaves the id as it was (undefined, or
  // still holding its earlier sound).
  static define(sound_id, asset_id) { define_source(sound_id, asset_id) }
  static play(sound_id) { play(sound_id, -1) }
  static loop(sound_id) { loop(sound_id, -1) }
  // -1 left to 1 right.
  static set_pan(voice, value) { pan(voice, value) }
  static get_pan(voice) { pan_of(voice) }
  static set_volume(voice, value) { volume(voice, value) }
  static get_volume(voice) { volume_of(voice) }
  // Relative play speed: 2 plays twice as fast and an octave higher; 0 or
  // less is ignored.
  static set_pitch(voice, value) { pitch(voice, value) }
  static get_pitch(voice) { pitch_of(voice) }
  static set_paused(voice, value) { pause(voice, value) }
  static paused(voice) { pause_of(voice) }
}
