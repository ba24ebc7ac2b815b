// Readable text dump of a graph, in place of binary graph files.
#include <cstdio>
#include <fstream>

#include "platform/dshow/FilterServer.h"

namespace hx {
namespace {

// QueryFilterInfo hands back a referenced graph, which must be released here or each dumped filter
// would keep the graph alive.
std::string filterName(IBaseFilter* f) {
    FILTER_INFO fi{};
    if (FAILED(f->QueryFilterInfo(&fi))) return "?";
    if (fi.pGraph) fi.pGraph->Release();
    return fromWide(fi.achName);
}

std::string pinName(IPin* p) {
    PIN_INFO pi{};
    if (FAILED(p->QueryPinInfo(&pi))) return "?";
    if (pi.pFilter) pi.pFilter->Release();
    return fromWide(pi.achName);
}

}  // namespace

// Walks filters and their pins, building pin lines in out and connection lines in a second string
// appended at the end. A null graph or failed enumeration gives an empty string; a graph without
// filters still gives the "Connections:" heading.
std::string describeGraph(IFilterGraph* graph) {
    if (!graph) return {};
    std::string out;
    std::string connections;
    IEnumFilters* ef = nullptr;
    if (FAILED(graph->EnumFilters(&ef)) || !ef) return out;
    IBaseFilter* f = nullptr;
    int index = 0;
    while (ef->Next(1, &f, nullptr) == S_OK) {
        CLSID clsid = GUID_NULL;
        f->GetClassID(&clsid);
        // The defaults stand if GetClassID or GetState fails. The zero time-out means a filter in
        // mid-transition is not waited for.
        FILTER_STATE st = State_Stopped;
        f->GetState(0, &st);
        static const char* states[] = {"stopped", "paused", "running"};
        // The state indexes the name table, so a value outside 0..2 is shown as "stopped" instead
        // of reading past the array.
        out += "Filter " + std::to_string(index++) + ": \"" + filterName(f) + "\" " +
            guidToString(clsid) + " " + states[st < 0 || st > 2 ? 0 : st] + "\n";
        IEnumPins* ep = nullptr;
        if (SUCCEEDED(f->EnumPins(&ep)) && ep) {
            IPin* p = nullptr;
            while (ep->Next(1, &p, nullptr) == S_OK) {
                PIN_DIRECTION dir = PINDIR_INPUT;
                p->QueryDirection(&dir);
                IPin* peer = nullptr;
                std::string line = std::string("  ") + (dir == PINDIR_INPUT ? "in  " : "out ") +
                    "\"" + pinName(p) + "\"";
                if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
                    PIN_INFO pi{};
                    std::string peerFilter = "?";
                    // The peer's owning filter comes referenced from QueryPinInfo and is released
                    // once its name is copied; "?" remains if the query fails.
                    if (SUCCEEDED(peer->QueryPinInfo(&pi)) && pi.pFilter) {
                        peerFilter = filterName(pi.pFilter);
                        pi.pFilter->Release();
                    }
                    line += " -> \"" + peerFilter + "\".\"" + pinName(peer) + "\"";
                    // A connection is met twice, once from each end. Listing it only from the
                    // output pin makes it appear once, in the direction data flows.
                    if (dir == PINDIR_OUTPUT) {
                        AM_MEDIA_TYPE mt{};
                        std::string type = "?";
                        if (SUCCEEDED(p->ConnectionMediaType(&mt))) {
                            type = describeMediaType(&mt);
                            // The returned type may own a format block, so it is freed after its
                            // description has been taken.
                            FreeMediaType(mt);
                        }
                        // Appended piece by piece: GCC 12 at -O3 misreads a chain
                        // starting with a literal as an overlapping copy (-Wrestrict).
                        connections.append("\"").append(filterName(f)).append("\".\"");
                        connections.append(pinName(p)).append("\" -> \"").append(peerFilter);
                        connections.append("\".\"").append(pinName(peer)).append("\" [");
                        connections.append(type).append("]\n");
                    }
                    peer->Release();
                } else {
                    line += " (not connected)";
                }
                out += line + "\n";
                p->Release();
            }
            ep->Release();
        }
        f->Release();
    }
    ef->Release();
    out += "Connections:\n" + connections;
    return out;
}

// Existing text at path stays untouched until the rename, so a failure before that leaves the
// previous dump in place.
HRESULT saveGraphText(IFilterGraph* graph, const std::string& path) {
    if (!graph) return E_POINTER;
    if (path.empty()) return E_INVALIDARG;
    std::string text = describeGraph(graph);
    // Write beside and rename, so a failed write never leaves half a file.
    std::string tmp = path + ".tmp";
    {
        // The inner scope closes the stream, and so flushes its buffer, before the rename.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return STG_E_ACCESSDENIED;
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!f) {
            f.close();
            std::remove(tmp.c_str());
            return STG_E_WRITEFAULT;
        }
    }
    // On POSIX this replaces an existing file in one step; the temporary name lies in the same
    // directory, hence normally on the same file system.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return STG_E_ACCESSDENIED;
    }
    return S_OK;
}

}  // namespace hx
