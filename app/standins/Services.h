// STAND-IN: the services of the preview caches that the application shell
// starts, stops and calls. Each keeps the interface the shell relies on and does the
// least that lets start-up, the project commands and shutdown run end to end;
// the subsystems that own them replace these classes (same names, same
// calls) when their code lands. Qt-free.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/manager/DeviceManager.h"
#include "app/devices/link/ExtSrvSync.h"
#include "app/devices/midi/MidiController.h"
#include "app/engine/AppPlayKernel.h"
#include "app/timeline/TimelineState.h"
#include "app/timeline/TrackHeaderImages.h"
#include "common/model/DeviceMode.h"

class CBroadCast;

// ---- devices: app/devices/manager/DeviceManager.h ------------------------

// ---- play kernel: app/engine/AppPlayKernel.h -------------------------------

// ---- viewer and recode link: app/devices/link/ExtSrvSync.h --------------

// ---- MIDI control surfaces: app/devices/midi/MidiController.h -----------

// ---- preview caches (STAND-IN) ---------------------------------------------

// Index files of the caches: a 212-byte header holding the entry count.
class PreviewCacheIndex {
public:
    PreviewCacheIndex(const char* indexName);
    virtual ~PreviewCacheIndex() = default;
    int SetFolder(const char* folder);  // -1 for null
    int LoadIndex();  // 0, -1 when missing or unreadable
    int SaveIndex();  // 0, -1 when it cannot be written
    const std::string& Folder() const { return m_strFolder; }
    int EntryCount() const { return m_nEntries; }
    static constexpr int kHeaderSize = 212;
    static constexpr int kMaxEntries = 30000;

protected:
    std::string m_strIndexName;
    std::string m_strFolder;
    int m_nEntries = 0;
    bool m_bInit = false;
};

class ThumbnailServer : public PreviewCacheIndex {
public:
    ThumbnailServer();
    int Init(int width, int height);
    int SaveImageFile(const char* path, const void* pixels, int a, int stride, int width,
                      int height, int type);
    // Whether SaveImageFile writes files (the stand-in writes none; the
    // single-frame export is greyed meanwhile).
    bool CanSaveImages() const { return false; }
    int m_nWidth = 0, m_nHeight = 0;
};

class WaveFormServer : public PreviewCacheIndex {
public:
    WaveFormServer();
    int Init();
};
extern ThumbnailServer* g_pThumbnailServer;
extern WaveFormServer* g_pWaveFormServer;

// ---- timeline windows: app/timeline/TimelineState.h, TrackRow.h -----------
