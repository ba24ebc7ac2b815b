// One-clip files: DMX presets (.DMX), effect files (.Efx) and macro effect
// files (.MEfx), and No Effects.
#include <sys/stat.h>

#include <cstring>

#include "app/model/Project.h"
#include "app/timelinecore/levels/LevelCommands.h"
#include "common/core/MemFileStream.h"
#include "common/core/ObjectId.h"
#include "common/core/ProgramFolders.h"

namespace hx::lv {

namespace {

// Saves a single clip to a file, reads one back, and strips the effects from selected clips. An
// export asks for a path, lets PrepareExport adapt a copy and writes it with WriteClipFile.
// Imports fill the scratch clips EffectFileClip and MacroEffectClip, which ExportEffectFile also
// refreshes and reads; they store nothing in the project, unlike NoEffects. Paths may use either
// kind of slash, and one without a folder has its name at 0.
size_t NameStart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string FileNamePart(const std::string& path) {
    return path.substr(NameStart(path));
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The fields every exported copy takes: a new id, the file as its media and
// name, and a place at the start of a timeline.
void PrepareExport(CComponent& c, const std::string& path) {
    // With an id of its own, the exported clip is not confused with the one it was copied from.
    c.header.id = NewObjectId(2);
    CopyFixedText(c.header.mediaPath, sizeof c.header.mediaPath, path.c_str());
    CopyFixedText(c.header.name, sizeof c.header.name, FileNamePart(path).c_str());
    c.header.timelineStart = 0.0;
    // The clip starts at 0, so its end equals its length.
    c.header.timelineEnd = c.header.mediaLength;
}

}  // namespace

std::string WithExtension(const std::string& path, const char* ext) {
    const size_t name = NameStart(path);
    // "x.dmx" with ".Efx" becomes "x.Efx", while "/a.b/name" has its last dot before the name and
    // gets the extension appended.
    const size_t dot = path.find_last_of('.');
    // A dot that starts the file name (or lies in a folder name) is no extension.
    if (dot != std::string::npos && dot > name) return path.substr(0, dot) + ext;
    return path + ext;
}

int WriteClipFile(const std::string& path, CComponent& clip) {
    CMemFileStream s;
    if (s.Load(path.c_str(), false) != 0) return -1;
    // The record replaces the whole file: no tail of an older, longer one.
    s.SetLength(0);
    s.SetCursor(0);
    if (clip.Write(&s) != 0) return -1;
    // An error from Free counts as a failed write too, so 0 means that each step succeeded.
    return s.Free() == 0 ? 0 : -1;
}

int ReadClipFile(const std::string& path, CComponent& clip) {
    CMemFileStream s;
    if (s.Load(path.c_str(), true) != 0) return -1;
    s.SetCursor(0);
    // Reading goes into a local clip, so the caller's clip stays as it was when the file can't be
    // read.
    CComponent read;
    if (read.Read(&s) != 0) return -1;
    clip.CopyFrom(read);
    return 0;
}

// Asks for the file, then for leave to replace an existing one. The chosen
// path, or empty.
static std::string AskSavePath(Prompts& prompts, FileChoice f, const char* ext) {
    if (!prompts.askSaveFile || prompts.askSaveFile(f) != 1 || f.path.empty()) return {};
    const std::string path = ext ? WithExtension(f.path, ext) : f.path;
    // The check uses the path with its final extension, which is the file that would be replaced.
    // Without a confirmReplace callback an existing file is replaced unasked.
    if (Exists(path) && prompts.confirmReplace && !prompts.confirmReplace(path)) return {};
    return path;
}

void LevelCommands::WriteDmxPreset() {
    CComponent clip;
    if (!Clicked(clip)) return;
    // No extension is passed, so the preset is written under exactly the path chosen.
    const std::string path = AskSavePath(
        prompts, FileChoice{"Export DMX File", "DMX Preset file", "*.DMX", "", ""}, nullptr);
    if (path.empty()) return;
    PrepareExport(clip, path);
    WriteClipFile(path, clip);
}

void LevelCommands::ExportEffectFile(bool macro) {
    CComponent& scratch = macro ? MacroEffectClip() : EffectFileClip();
    CComponent clicked;
    const bool have = Clicked(clicked);
    // The clicked clip refreshes the scratch clip. Without one, an effect export can still use
    // what the scratch clip holds, such as an imported effect.
    if (have) scratch.CopyFrom(clicked);
    if (macro) {
        const int k = scratch.header.kind;
        // A macro needs a clicked video, image or live clip that has effects; old scratch content
        // is not enough.
        if (!have || (k != kClipVideo && k != kClipImage && k != kClipLive) ||
            scratch.effects.IsEmpty())
            return;
    } else if (scratch.header.kind != kClipGpuEffect) {
        return;
    }
    char folder[kPathBufferSize] = {};
    if (macro)
        GetEffectMacroFolder(folder, sizeof folder);
    else
        GetTfxCustomFolder(folder, sizeof folder);
    FileChoice f = macro ? FileChoice{"Save to Macro Effect File(.MEfx) ",
                                      "Macro Effect File(.MEfx)", "*.MEfx", folder, ""}
                         : FileChoice{"Export to Efx File", "Efx file", "*.Efx", folder, ""};
    const std::string path = AskSavePath(prompts, f, macro ? ".MEfx" : ".Efx");
    if (path.empty()) return;
    // The export fields go into a second copy, so the scratch clip keeps its id, name and path.
    CComponent copy;
    copy.CopyFrom(scratch);
    PrepareExport(copy, path);
    // In an effect file the clip's file duration and its first effect both last as long as the
    // used media.
    if (!macro) {
        copy.header.fileDuration = copy.header.mediaLength;
        if (CEffect* first = copy.effects.GetAt(0))
            first->duration = static_cast<int64_t>(copy.header.mediaLength);
    }
    WriteClipFile(path, copy);
}

void LevelCommands::ExportEfx() {
    ExportEffectFile(false);
}

void LevelCommands::SaveMacroEffects() {
    ExportEffectFile(true);
}

void LevelCommands::ImportEfx() {
    char folder[kPathBufferSize] = {};
    GetTfxCustomFolder(folder, sizeof folder);
    FileChoice f{"Import from Efx File", "Effect File(.Efx)", "*.Efx", folder, ""};
    if (!prompts.askOpenFile || prompts.askOpenFile(f) != 1 || f.path.empty()) return;
    CComponent c;
    // The scratch clip is replaced only after a successful read; a failed one leaves the previous
    // effect in place.
    if (ReadClipFile(f.path, c) == 0) EffectFileClip().CopyFrom(c);
}

void LevelCommands::LoadMacroEffects() {
    char folder[kPathBufferSize] = {};
    GetEffectMacroFolder(folder, sizeof folder);
    FileChoice f{"Load MEfx File", "Macro Effect File(.MEfx)", "*.MEfx", folder, ""};
    if (!prompts.askOpenFile || prompts.askOpenFile(f) != 1 || f.path.empty()) return;
    CComponent c;
    // The extension is forced before reading: choosing "x" or "x.txt" opens "x.MEfx".
    if (ReadClipFile(WithExtension(f.path, ".MEfx"), c) == 0) MacroEffectClip().CopyFrom(c);
}

void LevelCommands::NoEffects() {
    CProject* p = m_Editor.Project();
    if (!p) return;
    CComponentList l;
    if (Collect(l) == 0) return;
    RecordUndo("No Effect");
    CComponentList changed;
    for (CComponent* c : l.RawArray()) {
        // Audio and GPU effect clips keep their effects and stay out of the list sent to the
        // kernel.
        if (c->header.kind == kClipAudio || c->header.kind == kClipGpuEffect) continue;
        c->effects.RemoveEffects(false);
        p->StoreClip(c);
        // The kernel list gets separate copies, made after the effects were removed, so it holds
        // just the clips that were changed.
        auto* copy = new CComponent();
        copy->CopyFrom(*c);
        changed.Add(copy);
    }
    m_Editor.NotifyKernelOfClips(&changed);
    // The working copy is fetched again once the loop has stored its clips, and the reload follows
    // from that state.
    m_Editor.Refetch();
    Reload(true);
    if (m_Editor.hooks.pauseKernel) m_Editor.hooks.pauseKernel();
    Repaint();
}

}  // namespace hx::lv
