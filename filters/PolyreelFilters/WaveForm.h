#pragma once
// Waveform sink: renders 48 kHz PCM into a peak file, one minimum and maximum
// per channel for every 64 sample frames, behind a 312-byte header.
//
// Peak file (little-endian):
//   0 "ENVL" | 4 header size 312 | 8 channels | 12 sample class (8 or 16)
//   16 rate (float) | 20 samples per record 64.0 (float) | 24 records/s (float)
//   28..39 reserved | 40 peak frames (int64) | 48..311 reserved
//   312.. records: int16 minimum, int16 maximum; per 64-frame block one record
//         per channel, channel 0 first.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/core/Thread.h"
#include "platform/dshow/BaseClasses.h"

inline constexpr int kPeakHeaderSize = 312;
inline constexpr int kPeakFramesPerRecord = 64;

// The peak computation on its own: data in, records out. Carries the bytes
// of an incomplete block over to the next call.
class PeakBuilder {
public:
    // False for formats it cannot walk (no channels, under 8 bits, absurd block sizes).
    static bool FormatUsable(const WAVEFORMATEX& wfx);
    void SetFormat(const WAVEFORMATEX& wfx);
    // Appends data and emits one (min, max) pair per channel for each complete block.
    void Append(const uint8_t* data, size_t length, std::vector<int16_t>* records);
    // Forgets the bytes waiting for the rest of their block.
    void Drop() { m_carry.clear(); }
    size_t Pending() const { return m_carry.size(); }

private:
    WAVEFORMATEX m_wfx{};
    std::vector<uint8_t> m_carry;
};

class CWaveForm;

class CWaveFormInputPin : public CBaseInputPin {
public:
    CWaveFormInputPin(CWaveForm* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

    WAVEFORMATEX Format() const { return m_wfx; }

private:
    CWaveForm* m_waveForm;
    WAVEFORMATEX m_wfx{};
};

class CWaveForm : public CBaseFilter, public IFileSinkFilter {
public:
    CWaveForm(IUnknown* outer, HRESULT* phr);
    ~CWaveForm() override;
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFileSinkFilter
    HRESULT SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE* type) override;
    HRESULT GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* type) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

protected:
    // Writes all of data at offset in the open file; false with errno set.
    // Under the receive lock. Tests override it to run out of space.
    virtual bool WriteAt(const void* data, size_t length, uint64_t offset);

private:
    friend class CWaveFormInputPin;
    HRESULT OpenFile();
    void CloseFile();
    HRESULT WriteHeader();
    HRESULT ProcessData(const uint8_t* data, size_t length);  // under the receive lock
    HRESULT WriteFailed(int error);  // under the receive lock
    void DropPending();

    CCritSec m_filterLock;
    CCritSec m_receiveLock;
    CWaveFormInputPin* m_pin = nullptr;  // owned
    CPosPassThru* m_position = nullptr;  // owned, made on the first seeking query
    bool m_haveName = false;
    std::wstring m_fileName;
    int m_fd = -1;
    uint64_t m_writeOffset = kPeakHeaderSize;  // where the next record goes
    int64_t m_recordCount = 0;  // records in the open file
    PeakBuilder m_peaks;
    std::vector<int16_t> m_records;
    // Set when the disk ran full: samples are refused until the filter is
    // started again. The stop itself is a state change, so it runs on
    // m_stopper (a streaming thread never takes the filter lock).
    std::atomic<bool> m_diskFull{false};
    hx::Thread m_stopper;
};
