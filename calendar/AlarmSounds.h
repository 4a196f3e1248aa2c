#pragma once
// The short alarm sounds offered for the calendar, made as sound files by
// the installer rather than shipped: each is a few tones or noises written
// as 16-bit mono PCM WAV.
#include <string>

namespace wm::cal {

// The WAV bytes of one of kSoundFiles; empty for any other name.
[[nodiscard]] std::string alarmSoundWav(const std::string &name);
// Writes every one of kSoundFiles that is missing from folder. Throws
// StoreError when one cannot be written.
void writeAlarmSounds(const std::string &folder);

}  // namespace wm::cal
