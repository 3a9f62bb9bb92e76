#pragma once
// The audio engine as the game lifecycle starts and stops it.
namespace vexa::audio {
void init();
void shutdown();
bool initialized();
}  // namespace vexa::audio
