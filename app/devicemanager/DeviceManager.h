// DeviceManager: the program's one host of the device and export plug-ins.
// It loads every library of the program's own MixDevices and ExpDevices
// folders (in sorted order), sorts the devices they offer into the lists and
// slots the rest of the program uses (outputs, inputs, secondary outputs,
// export devices, the preview and trim output pairs, four live inputs),
// builds and runs the graphs of the bound outputs and inputs, and releases
// every plug-in before its library is unloaded. The program object makes and
// initialises the program's one at start (Program::StartDevices) and hands it
// to whoever reads it: the output side, the live clip sources through
// DeviceLiveInputs, the setup pages' services, the main frame and through it
// the windows and dialogs. It frees it at the exit after the output side
// (Program::DropDevices), detaching the DeviceLiveInputs first so a live
// source that outlives the manager finds no input. Tests make their own over
// a folder of fakes (the constructor's plug-in root).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/core/LockObj.h"
#include "common/model/DeviceMode.h"
#include "plugins/framework/BaseDeviceLib.h"
#include "plugins/host/PluginLibraries.h"

// Format of a live input as the live-clip import reads it. Fields the
// manager does not learn keep the caller's values.
struct LiveInputFormat {
    int hasVideo = 0;
    int width = 0;
    int height = 0;
    int aspectX = 0;
    int aspectY = 0;
    int64_t frameDuration = 0;  // 100-ns units
    int bitDepth = 0;
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int fieldOrder = 0;  // 0 progressive, 1 field 1 first, 2 field 2 first
};

class DeviceManager {
public:
    // The value handed to every plug-in's InitSystemDevices.
    static constexpr uint32_t kHostCode = hx::plugins::kHostCode;
    static constexpr int kLiveSlots = 4;

    // pluginRoot: the folder holding MixDevices and ExpDevices; the
    // program's own folder when empty (tests hand one of their own).
    explicit DeviceManager(std::string pluginRoot = {});
    ~DeviceManager();  // ReleaseAll
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    std::string PluginFolder(const char* subFolder) const;

    int Init();  // traces, loads the device plug-ins, then the export plug-ins; 0
    int LoadDevicePlugins();
    int LoadExportPlugins();
    // The export plug-ins of ExpDevices whose names match pattern (the
    // recode tool loads "Recode_*.so" only).
    int LoadExportPlugins(const char* pattern);
    int UnloadDevicePlugins();
    int UnloadExportPlugins();

    int GetOutputDevices(MixDeviceList* out);
    int GetInputDevices(MixDeviceList* out);
    int GetSecondaryOutputDevices(MixDeviceList* out);
    // Export devices with the output direction, without the container kinds
    // the program does not offer ("MP4", "MP3", "FLV", "M2TS", "XDCam").
    int GetExportDevices(MixDeviceList* out);
    // Every export device with the output direction, none left out by name.
    int GetAllExportDevices(MixDeviceList* out);
    // The same pointer while it is one of the manager's devices, else null.
    MixDevice* FindDevice(MixDevice* device);
    // The name the output device a mode names shows in the language in use
    // (the mode keeps its name in every language); the stored text when no
    // such device is loaded.
    std::string ShownOutputName(const CDeviceModeData& mode);
    int StopDevice(MixDevice* device);

    int SetMainOutput(void* previewOwner, void* unused, void* mainOwner, const CDeviceMode* mode);
    int SetTrimOutput(void* owner, const CDeviceMode* mode);
    // 9999 releases only; 9998 rebuilds without releasing or waiting; any
    // other value releases, waits that many ms and rebuilds.
    int RestartPreviewOutputs(int ms);
    int ReleasePreviewOutputs();
    int ReleaseTrimOutputs();

    int SetupLiveInput(int slot, const CDeviceMode* mode);
    int ReleaseLiveInput(int slot);
    int HasLiveInput(int slot);
    int AddLiveVideoCallback(LiveCallbackParams* params);
    int RemoveLiveVideoCallback(LiveCallbackParams* params);
    int AddLiveAudioCallback(LiveCallbackParams* params);
    int RemoveLiveAudioCallback(LiveCallbackParams* params);
    int GetLiveInputFormat(int slot, LiveInputFormat* out);

    int ReleaseAll();

    // Copies the mode into the device's current mode; a mode with a frame
    // duration also sets the program's frame rate. -1 for a null argument.
    static int ApplyDeviceMode(MixDevice* device, const CDeviceMode* mode);

    // Slots, for the players and the setup pages.
    MixDevice* PreviewVideo() const { return previewVideo; }
    MixDevice* PreviewAudio() const { return previewAudio; }
    MixDevice* TrimVideo() const { return trimVideo; }
    MixDevice* TrimAudio() const { return trimAudio; }
    MixDevice* LiveVideo(int slot) const;
    MixDevice* LiveAudio(int slot) const;
    // Paths of the libraries that are loaded now, device ones first.
    std::vector<std::string> LoadedLibraries();

private:
    int LoadPlugins(const char* subFolder, const char* pattern, bool exports);
    int UnloadPlugins(std::list<LibraryLoader*>& plugins);
    void SortDevice(MixDevice* device);
    int SetupOutputPair(MixDevice* video, MixDevice* audio, void* owner, const CDeviceMode* mode);
    int ReleaseOutputPair(MixDevice* video, MixDevice* audio);
    bool BuildAndRun(MixDevice* device);

    const std::string m_pluginRoot;
    CLockObj outputLock;
    CLockObj listLock;
    void* previewOwner = nullptr;
    CDeviceMode mainMode;
    void* trimOwner = nullptr;
    CDeviceMode trimMode;
    MixDeviceList exportDevices;
    MixDeviceList devices;
    MixDeviceList secondaryDevices;
    MixDevice* previewVideo = nullptr;
    MixDevice* previewAudio = nullptr;
    MixDevice* trimVideo = nullptr;
    MixDevice* trimAudio = nullptr;
    CLockObj liveLock;
    MixDevice* liveVideo[kLiveSlots] = {};
    MixDevice* liveAudio[kLiveSlots] = {};
    std::list<LibraryLoader*> devicePlugins;
    std::list<LibraryLoader*> exportPlugins;
};

// One lock shared by every bound output device.
CLockObj& SharedOutputLock();
