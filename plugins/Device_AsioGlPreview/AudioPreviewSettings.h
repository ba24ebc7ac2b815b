// Which sound boards play the preview audio: up to eight boards, board k
// taking channels 2k+1 and 2k+2. A board is a system audio renderer (found
// by display name and instance) or an output pair of one multichannel driver.
// Kept under HKEY_CURRENT_USER\Software\SoundPreviewOutput and _0 to _7.
#pragma once

#include <cstdint>

inline constexpr int kAudioBoards = 8;

struct AudioBoardEntry {
    char displayName[255];
    char asioLabel[255];
    char clsId[258];  // stored and written back, never read
    int32_t instance;
    int32_t isAsio;
    int32_t channelCount;
    int32_t startChannel;
};

struct AudioPreviewSettings {
    int32_t boardCount = 1;  // 0..8: boards looked at for a driver
    AudioBoardEntry boards[kAudioBoards];
    AudioPreviewSettings();
};

// "Default DirectSound Device", no label, the DirectSound renderer's class
// id, instance 0, not a driver pair, 2 channels from 0.
AudioBoardEntry DefaultAudioBoard();
// Every field cleared.
AudioBoardEntry EmptyAudioBoard();

// 0, or -1 for a null record. Missing values take the defaults; texts longer
// than their fields are cut; a stored board count outside 0..8 is clamped.
int ReadAudioPreviewSettings(AudioPreviewSettings* settings);
int WriteAudioPreviewSettings(const AudioPreviewSettings* settings);
