/*
 * Builds the one list of boards offered for preview audio and turns a stored board back into a
 * renderer. ListAudioBoards puts the disabled entry at index 0, adds system renderers through
 * VisitAudioRenderers, then driver output pairs. FindBoardRenderer walks the same renderers and
 * binds the one that matches. A stored board is looked up by display name and instance rather than
 * by index, so it can be found again after a rebuild; indexes such as those ResolveBoardChoice
 * works on hold only for the current list.
 */
#include "plugins/Device_AsioGlPreview/AudioBoards.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dshow/FilterServer.h"
#include "platform/devices/asio/AlsaBoards.h"
#include "plugins/Device_AsioGlPreview/AsioOutput.h"
#include "plugins/framework/DeviceStrings.h"
#include "platform/core/FixedText.h"

namespace {

// Bounded by the field size, so a name that fills the field without a terminator is not read past
// its end.
std::string Name(const AudioBoardEntry& e) {
    return std::string(e.displayName, strnlen(e.displayName, sizeof e.displayName));
}

std::string Label(const AudioBoardEntry& e) {
    return std::string(e.asioLabel, strnlen(e.asioLabel, sizeof e.asioLabel));
}

// source must be the moniker handed over in the same visit. The result stays null when binding
// fails.
IBaseFilter* BindMoniker(const void* source) {
    IBaseFilter* filter = nullptr;
    static_cast<IMoniker*>(const_cast<void*>(source))
        ->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    return filter;
}

IBaseFilter* BindAlsaBoard(const void* source) {
    return hx::alsa::CreateBoardRenderer(*static_cast<const hx::alsa::Board*>(source));
}

// Visits the renderer category; true when the visit stopped.
bool VisitCategory(RendererVisit visit, void* context) {
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, reinterpret_cast<void**>(&devices))) ||
        !devices)
        return false;
    bool stopped = false;
    IEnumMoniker* monikers = nullptr;
    // An empty category gives S_FALSE, which SUCCEEDED would accept, hence the test for S_OK
    // itself.
    if (devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0) == S_OK &&
        monikers) {
        IMoniker* m = nullptr;
        // stopped is tested before Next, so no further moniker is fetched, and left unreleased,
        // once the visitor is done.
        while (!stopped && monikers->Next(1, &m, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                           reinterpret_cast<void**>(&bag))) &&
                bag) {
                VARIANT name, clsid;
                if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr))) {
                    // A renderer without a class id is still visited, with an empty id;
                    // AddRenderers then leaves its class id and instance as EmptyAudioBoard set
                    // them.
                    const std::string id = SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr))
                        ? hx::fromWide(clsid.bstrVal)
                        : std::string();
                    // m is released right after this pass, so a visitor has to bind inside the
                    // call and must not keep source.
                    stopped = visit(context, hx::fromWide(name.bstrVal), id, &BindMoniker, m);
                }
                bag->Release();
            }
            m->Release();
        }
        monikers->Release();
    }
    devices->Release();
    return stopped;
}

void AddRenderers(std::vector<AudioBoardEntry>& list) {
    VisitAudioRenderers(
        [](void* context, const std::string& friendly, const std::string& clsid,
           IBaseFilter* (*)(const void*), const void*) {
            auto& out = *static_cast<std::vector<AudioBoardEntry>*>(context);
            std::string upper = friendly;
            // The cast to unsigned char matters: toupper is undefined for the negative values a
            // plain char can hold in non-ASCII names.
            for (char& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (upper.find("MULTICHANNEL") != std::string::npos ||
                upper.find("FILTER") != std::string::npos)
                return false;
            // True ends the whole walk, ALSA boards included; the disabled entry already counts
            // towards the limit.
            if (out.size() >= kMaxBoardEntries) return true;
            AudioBoardEntry e = EmptyAudioBoard();
            hx::CopyText(e.displayName, friendly);
            if (!clsid.empty()) {
                hx::CopyText(e.clsId, clsid);
                // Instance is the number of earlier entries with the same name: of two renderers
                // called "Speakers", the first gets 0 and the second 1, which BoardItemText shows
                // as "Speakers" and "Speakers[2]".
                e.instance = static_cast<int32_t>(
                    std::count_if(out.begin(), out.end(),
                                  [&](const AudioBoardEntry& o) { return Name(o) == friendly; }));
            }
            e.channelCount = 2;
            out.push_back(e);
            return false;
        },
        &list);
}

void AddDriverPairs(std::vector<AudioBoardEntry>& list) {
    ListAsioDrivers();
    for (int i = 0; i < AsioDriverCount(); ++i) {
        if (list.size() >= kMaxBoardEntries) break;
        const AsioDriverEntry* d = AsioDriverAt(i);
        const int pairs = d->outputs / 2;
        for (int j = 0; j < pairs && list.size() < kMaxBoardEntries; ++j) {
            // first is the 1-based number shown to the user, startChannel its 0-based twin. With 8
            // outputs there are 4 pairs; j = 1 gives "Ch3-4", startChannel 2 and channelCount 8.
            // An odd last output gets no entry.
            const int first = 2 * j + 1;
            AudioBoardEntry e = EmptyAudioBoard();
            char text[600];
            int n = std::snprintf(text, sizeof text, "%s Ch%d-%d", d->label, first, first + 1);
            // Both channel names are read, at first - 1 and first, so first itself must stay below
            // the record count. The label has at most 255 characters, so n is below the size of
            // text and the subtraction cannot wrap.
            if (first < kAsioRecords && d->channels[first - 1].name[0])
                std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " [%s,%s]",
                              d->channels[first - 1].name, d->channels[first].name);
            hx::CopyText(e.displayName, text);
            hx::CopyText(e.asioLabel, d->label);
            e.isAsio = 1;
            e.channelCount = 2 * pairs;
            e.startChannel = first - 1;
            list.push_back(e);
        }
    }
}

}  // namespace

void VisitAudioRenderers(RendererVisit visit, void* context) {
    // False also covers a category that could not be opened, so the ALSA boards are visited in
    // that case too.
    if (VisitCategory(visit, context)) return;
    for (const hx::alsa::Board& board : hx::alsa::ListBoards())
        if (visit(context, board.name, "ALSA:" + board.pcm, &BindAlsaBoard, &board)) return;
}

IBaseFilter* FindBoardRenderer(const AudioBoardEntry& board) {
    struct Search {
        std::string name;
        int instance;
        int matches = 0;
        IBaseFilter* found = nullptr;
    } search{Name(board), board.instance};
    VisitAudioRenderers(
        [](void* context, const std::string& friendly, const std::string&,
           IBaseFilter* (*bind)(const void*), const void* source) {
            auto& s = *static_cast<Search*>(context);
            if (friendly.find(s.name) == std::string::npos) return false;
            // Counts matches from 0 in visiting order: with instance 1 the first match is passed
            // over and the second is bound. The walk ends there even if bind returns null.
            if (s.matches++ == s.instance) {
                s.found = bind(source);
                return true;
            }
            return false;
        },
        &search);
    return search.found;
}

std::vector<AudioBoardEntry>& AudioBoardList() {
    static std::vector<AudioBoardEntry> list;
    return list;
}

int ListAudioBoards() {
    std::vector<AudioBoardEntry>& list = AudioBoardList();
    list.clear();
    AudioBoardEntry disabled = EmptyAudioBoard();
    hx::CopyText(disabled.clsId, "DISABLED");
    std::string text = DeviceString(59025);
    hx::CopyText(disabled.displayName, text.empty() ? "DISABLED" : text);
    // Has to be the first entry: FindBoardEntry's fallback and ResolveBoardChoice's reset both use
    // index 0 to mean disabled.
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
    // A combo without a current item reports -1; this makes every selection a valid index before
    // the list is read with it.
    for (int k = 0; k < kAudioBoards; ++k)
        if (selections[k] < 0 || selections[k] >= size) selections[k] = 0;
    if (chosen < 0 || chosen >= size) chosen = 0;
    // Switching one combo to disabled leaves the choices of the others alone.
    if (chosen == 0) return;
    const AudioBoardEntry& last = list[static_cast<size_t>(chosen)];
    for (int k = 0; k < kAudioBoards; ++k) {
        int& s = selections[k];
        const AudioBoardEntry& e = list[static_cast<size_t>(s)];
        if (last.isAsio) {
            // The chosen combo passes its own test and keeps its entry. If entry 1 is a renderer,
            // 5 a pair of driver A and 6 a pair of driver B, choosing 6 turns selections 1, 5, 6
            // into 0, 0, 6.
            if (!e.isAsio || Label(e) != Label(last)) s = 0;
        } else if (e.isAsio) {
            s = 0;
        }
    }
}
