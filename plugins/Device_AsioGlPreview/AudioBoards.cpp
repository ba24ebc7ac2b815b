#include "plugins/Device_AsioGlPreview/AudioBoards.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dshow/FilterServer.h"
#include "plugins/Device_AsioGlPreview/AsioOutput.h"
#include "plugins/framework/DeviceStrings.h"

namespace {

template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

std::string Name(const AudioBoardEntry& e) {
    return std::string(e.displayName, strnlen(e.displayName, sizeof e.displayName));
}

std::string Label(const AudioBoardEntry& e) {
    return std::string(e.asioLabel, strnlen(e.asioLabel, sizeof e.asioLabel));
}

void AddRenderers(std::vector<AudioBoardEntry>& list) {
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, reinterpret_cast<void**>(&devices))) ||
        !devices)
        return;
    IEnumMoniker* monikers = nullptr;
    if (devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0) == S_OK &&
        monikers) {
        IMoniker* m = nullptr;
        while (monikers->Next(1, &m, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                           reinterpret_cast<void**>(&bag))) &&
                bag) {
                VARIANT name;
                if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr))) {
                    const std::string friendly = hx::fromWide(name.bstrVal);
                    std::string upper = friendly;
                    for (char& ch : upper)
                        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                    if (upper.find("MULTICHANNEL") == std::string::npos &&
                        upper.find("FILTER") == std::string::npos &&
                        list.size() < kMaxBoardEntries) {
                        AudioBoardEntry e = EmptyAudioBoard();
                        CopyText(e.displayName, friendly);
                        VARIANT clsid;
                        if (SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr))) {
                            CopyText(e.clsId, hx::fromWide(clsid.bstrVal));
                            e.instance = static_cast<int32_t>(std::count_if(
                                list.begin(), list.end(),
                                [&](const AudioBoardEntry& o) { return Name(o) == friendly; }));
                        }
                        e.channelCount = 2;
                        list.push_back(e);
                    }
                }
                bag->Release();
            }
            m->Release();
        }
        monikers->Release();
    }
    devices->Release();
}

void AddDriverPairs(std::vector<AudioBoardEntry>& list) {
    ListAsioDrivers();
    for (int i = 0; i < AsioDriverCount(); ++i) {
        if (list.size() >= kMaxBoardEntries) break;
        const AsioDriverEntry* d = AsioDriverAt(i);
        const int pairs = d->outputs / 2;
        for (int j = 0; j < pairs && list.size() < kMaxBoardEntries; ++j) {
            const int first = 2 * j + 1;
            AudioBoardEntry e = EmptyAudioBoard();
            char text[600];
            int n = std::snprintf(text, sizeof text, "%s Ch%d-%d", d->label, first, first + 1);
            if (first < kAsioRecords && d->channels[first - 1].name[0])
                std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " [%s,%s]",
                              d->channels[first - 1].name, d->channels[first].name);
            CopyText(e.displayName, text);
            CopyText(e.asioLabel, d->label);
            e.isAsio = 1;
            e.channelCount = 2 * pairs;
            e.startChannel = first - 1;
            list.push_back(e);
        }
    }
}

}  // namespace

std::vector<AudioBoardEntry>& AudioBoardList() {
    static std::vector<AudioBoardEntry> list;
    return list;
}

int ListAudioBoards() {
    std::vector<AudioBoardEntry>& list = AudioBoardList();
    list.clear();
    AudioBoardEntry disabled = EmptyAudioBoard();
    CopyText(disabled.clsId, "DISABLED");
    std::string text = DeviceString(59025);
    CopyText(disabled.displayName, text.empty() ? "DISABLED" : text);
    list.push_back(disabled);
    AddRenderers(list);
    AddDriverPairs(list);
    return static_cast<int>(list.size());
}

std::string BoardItemText(const AudioBoardEntry& e) {
    if (e.instance == 0) return Name(e);
    return Name(e) + "[" + std::to_string(e.instance + 1) + "]";
}

int FindBoardEntry(const std::vector<AudioBoardEntry>& list, const AudioBoardEntry& board) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].instance == board.instance && Name(list[i]) == Name(board))
            return static_cast<int>(i);
    return 0;
}

void ResolveBoardChoice(const std::vector<AudioBoardEntry>& list, int chosen,
                        int selections[kAudioBoards]) {
    if (list.empty()) return;
    const int size = static_cast<int>(list.size());
    for (int k = 0; k < kAudioBoards; ++k)
        if (selections[k] < 0 || selections[k] >= size) selections[k] = 0;
    if (chosen < 0 || chosen >= size) chosen = 0;
    if (chosen == 0) return;
    const AudioBoardEntry& last = list[static_cast<size_t>(chosen)];
    for (int k = 0; k < kAudioBoards; ++k) {
        int& s = selections[k];
        const AudioBoardEntry& e = list[static_cast<size_t>(s)];
        if (last.isAsio) {
            if (!e.isAsio || Label(e) != Label(last)) s = 0;
        } else if (e.isAsio) {
            s = 0;
        }
    }
}
