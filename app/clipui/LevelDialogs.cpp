#include "app/clipui/LevelDialogs.h"

#include <cmath>
#include <iterator>
#include <mutex>

#include "app/clipui/AudioClipDialogs.h"
#include "app/clipui/ClipDialogParts.h"
#include "app/clipui/ClipTimingDialogs.h"
#include "app/clipui/DmxValueDialogs.h"
#include "app/timeline/levels/LevelCommands.h"
#include "common/core/Timecode.h"
#include "common/core/RegistryAccess.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace hx::clipui {

void RegisterLevelDialogTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterClipDialogTexts();
        static const hx::TextPair kTexts[] = {
            {"Set Device/s DMX Base Channel/s", "Imposta canale/i DMX base dei dispositivi"},
            {"Channel/s  (add base channel for each device to be added separated by comma es: "
             "1,11,21)",
             "Canale/i  (aggiungere il canale base di ogni dispositivo separato da virgola es: "
             "1,11,21)"},
            {"Set Value", "Imposta valore"},
            {"Value", "Valore"},
            {"Set Universe", "Imposta universo"},
            {"Universe", "Universo"},
            {"Universe 0", "Universo 0"},
            {"Universe 1", "Universo 1"},
            {"Universe 2", "Universo 2"},
            {"Universe 3", "Universo 3"},
            {"Main Settings", "Impostazioni principali"},
            {"Save", "Salva"},
            {"MIN", "MIN"},
            {"MAX", "MAX"},
            {"Audio Channels Routing", "Instradamento canali audio"},
            {"Channel", "Canale"},
            {"Left", "Sinistra"},
            {"Right", "Destra"},
            {"Mid", "Centro"},
            {"Mute", "Muto"},
            {"AUDIO CHANNEL  Routed to output channel: ",
             "CANALE AUDIO  Instradato al canale di uscita: "},
            {"AUDIO CHANNEL  Mono duplicated to channel: ",
             "CANALE AUDIO  Mono duplicato sul canale: "},
            {"Audio Panning  (Single selected channel)",
             "Panoramica audio  (singolo canale selezionato)"},
            {"Clip Gain", "Guadagno clip"},
            {"Max", "Max"},
            {"Min", "Min"},
            {"Paste Special", "Incolla speciale"},
            {"Paste", "Incolla"},
            {"Apply", "Applica"},
            {"Main Level Value", "Valore livello principale"},
            {"RGB/CMY Values", "Valori RGB/CMY"},
            {"White Color Value", "Valore colore bianco"},
            {"Amber Color Value", "Valore colore ambra"},
            {"Pan/Tilt Settings", "Impostazioni pan/tilt"},
            {"Zoom Value", "Valore zoom"},
            {"Paste All Settings by Type", "Incolla tutte le impostazioni per tipo"},
            {"Replace Clips And Settings", "Sostituisci clip e impostazioni"},
            {"Replace Clip But Preserve Current Settings",
             "Sostituisci clip mantenendo le impostazioni attuali"},
            {"Invalid Selection!", "Selezione non valida!"},
            {"Fixture Settings Not Found!", "Impostazioni fixture non trovate!"},
            {"Warning..", "Attenzione.."},
            {"Export DMX File", "Esporta file DMX"},
            {"DMX Preset file", "File preset DMX"},
            {"Export to Efx File", "Esporta in file Efx"},
            {"Efx file", "File Efx"},
            {"Save to Macro Effect File(.MEfx) ", "Salva in file macro effetti(.MEfx) "},
            {"Macro Effect File(.MEfx)", "File macro effetti(.MEfx)"},
            {"Import from Efx File", "Importa da file Efx"},
            {"Effect File(.Efx)", "File effetto(.Efx)"},
            {"Load MEfx File", "Carica file MEfx"},
            {"%1 already exists.\nDo you want to replace it?", "%1 esiste già.\nSostituirlo?"},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
        // The routing rows' labels and the combo items.
        static std::vector<std::string> texts;
        static std::vector<hx::TextPair> pairs;
        for (int i = 1; i <= 16; ++i) {
            const char* side = i % 2 ? "Left" : "Right";
            const char* lato = i % 2 ? "Sinistra" : "Destra";
            texts.push_back("AUDIO CHANNEL " + std::to_string(i) + " (" + side +
                            ") Routed to output channel: ");
            texts.push_back("CANALE AUDIO " + std::to_string(i) + " (" + lato +
                            ") Instradato al canale di uscita: ");
            texts.push_back("Channel " + std::to_string(i));
            texts.push_back("Canale " + std::to_string(i));
        }
        for (size_t i = 0; i < texts.size(); i += 2)
            pairs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
        hx::registerTextPairs(pairs.data(), pairs.size());
    });
}

// ---- PasteSpecialDialog ---------------------------------------------------------

PasteSpecialDialog::PasteSpecialDialog(QWidget* parent) : ClipChoiceDialog(kTemplateId, parent) {
    RegisterLevelDialogTexts();
    setWindowTitle(QStringLiteral("Paste Special"));
    m_nChoice = static_cast<int>(
        Settings().ReadDword(std::string(kConfigKey) + "\\FixturePasteSp", "m_ReplaceMode", 0));
    if (m_nChoice < 0 || m_nChoice > 8) m_nChoice = 0;
}

void PasteSpecialDialog::OnInitDialog() {
    BuildGroups({{"Paste",
                  {{"Main Level Value", 1249},
                   {"RGB/CMY Values", 1250},
                   {"White Color Value", 1251},
                   {"Amber Color Value", 1252},
                   {"Pan/Tilt Settings", 1253},
                   {"Zoom Value", 1254},
                   {"Paste All Settings by Type", 1255},
                   {"Replace Clips And Settings", 1256},
                   {"Replace Clip But Preserve Current Settings", 1257}},
                  &m_nChoice}});
    if (auto* ok = GetDlgItem(1)) ok->setProperty("text", QStringLiteral("Apply"));
}

void PasteSpecialDialog::OnOK() {
    TakeChoices();
    CRegistryAccess r = Settings();
    r.WriteDword(std::string(kConfigKey) + "\\FixturePasteSp", "m_ReplaceMode",
                 static_cast<uint32_t>(m_nChoice));
    ClipChoiceDialog::OnOK();
}

// ---- the prompts ----------------------------------------------------------------

namespace {

int64_t TimecodeMs(const std::string& text) {
    CTimecode tc;
    tc.Parse(text);
    return static_cast<int64_t>(std::trunc(tc.GetMs()));
}

int ChooseFile(QWidget* owner, hx::lv::FileChoice& f, bool save) {
    hx::FileDialogRequest r;
    r.mode = save ? hx::FileDialogRequest::Mode::Save : hx::FileDialogRequest::Mode::Open;
    r.owner = owner;
    r.title = hx::translateText(f.title);
    r.folder = f.folder;
    r.fileName = f.initialName;
    r.filters = {hx::translateText(f.filter) + "|" + f.initialName};
    auto chosen = hx::dialogs().chooseFiles(r);
    if (!chosen || chosen->empty()) return hx::IDCANCEL;
    f.path = chosen->front();
    return hx::IDOK;
}

}  // namespace

void InstallLevelDialogs(hx::lv::Prompts& p, QWidget* owner, DialogRunner run) {
    RegisterLevelDialogTexts();
    if (!run) run = [](CCustomDialog& d, const std::string&) { return d.DoModal(); };
    p.askValue = [owner, run](float& v) {
        DmxSetValDialog d(owner);
        d.m_fValue = v;
        const int r = run(d, "DmxSetValDialog");
        if (r == hx::IDOK) v = d.m_fValue;
        return r;
    };
    p.askChannels = [owner, run](std::string& text) {
        DmxSetChDialog d(owner);
        d.m_strChannels = text;
        const int r = run(d, "DmxSetChDialog");
        if (r == hx::IDOK) text = d.m_strChannels;
        return r;
    };
    p.askFade = [owner, run](hx::lv::FadeChoice& f) {
        ClipFadeDialog d(owner);
        d.m_nVideo = f.mode == 2;
        d.m_nDmx = f.mode == 1;
        const int r = run(d, "ClipFadeDialog");
        if (r == hx::IDOK) {
            f.inMs = TimecodeMs(d.m_strFadeIn);
            f.outMs = TimecodeMs(d.m_strFadeOut);
        }
        return r;
    };
    p.fadeDefaults = [owner](int mode) {
        ClipFadeDialog d(owner);
        d.m_nVideo = mode == 2;
        d.LoadDefaults();
        return hx::lv::FadeChoice{mode, TimecodeMs(d.m_strFadeIn), TimecodeMs(d.m_strFadeOut)};
    };
    p.askLevelLink = [owner, run](int& link) {
        ClipLevelLinkDialog d(owner);
        d.m_nMode = link;
        const int r = run(d, "ClipLevelLinkDialog");
        if (r == hx::IDOK) link = d.m_nMode;
        return r;
    };
    p.askGain = [owner, run](float& gain) {
        ClipVolumeDialog d(owner);
        d.m_fGain = gain;
        const int r = run(d, "ClipVolumeDialog");
        if (r == hx::IDOK) gain = d.m_fGain;
        return r;
    };
    p.askEnable = [owner, run](int& state) {
        ClipMuteDialog d(owner);
        d.m_nState = state;
        const int r = run(d, "ClipMuteDialog");
        if (r == hx::IDOK) state = d.m_nState;
        return r;
    };
    p.askPanning = [owner, run](hx::lv::PanChoice& pan) {
        ClipPanningDialog d(owner);
        d.m_nMute = pan.mute;
        d.m_fPan = pan.pan;
        const int r = run(d, "ClipPanningDialog");
        if (r == hx::IDOK) {
            pan.mute = d.m_nMute;
            pan.pan = d.m_fPan;
        }
        return r;
    };
    p.askRouting = [owner, run](hx::lv::RoutingChoice& routing) {
        AudioRoutingDialog d(owner);
        for (int i = 0; i < 16; ++i) d.m_nRouting[i] = routing.routing[i];
        d.m_nSourceChannels = routing.inputs;
        d.m_nOutputChannels = routing.outputs;
        const int r = run(d, "AudioRoutingDialog");
        if (r == hx::IDOK)
            for (int i = 0; i < 16; ++i) routing.routing[i] = d.m_nRouting[i];
        return r;
    };
    p.runMainLevels = [owner, run](hx::lv::MainLevelSession& s) {
        DmxSetMainDialog d(owner);
        d.onChange = s.apply;
        return run(d, "DmxSetMainDialog");
    };
    p.askDescription = [owner, run](std::string& text) {
        ClipSetDescDialog d(owner);
        d.m_strDescription = text;
        const int r = run(d, "ClipSetDescDialog");
        if (r == hx::IDOK) text = d.m_strDescription;
        return r;
    };
    p.askPasteSpecial = [owner, run](int& choice) {
        PasteSpecialDialog d(owner);
        const int r = run(d, "PasteSpecialDialog");
        if (r == hx::IDOK) choice = d.m_nChoice;
        return r;
    };
    p.askSaveFile = [owner](hx::lv::FileChoice& f) { return ChooseFile(owner, f, true); };
    p.askOpenFile = [owner](hx::lv::FileChoice& f) { return ChooseFile(owner, f, false); };
    p.confirmReplace = [owner](const std::string& path) {
        const QString text =
            QString::fromStdString(
                hx::translateText("%1 already exists.\nDo you want to replace it?"))
                .arg(QString::fromStdString(path));
        return hx::messageBox(owner, text.toStdString(), hx::translateText("Warning"),
                              hx::mb::YESNO | hx::mb::ICONWARNING) == hx::IDYES;
    };
    p.warn = [owner](const std::string& text) {
        hx::messageBox(owner, hx::translateText(text), hx::translateText("Warning.."),
                       hx::mb::OK | hx::mb::ICONWARNING);
    };
}

}  // namespace hx::clipui
