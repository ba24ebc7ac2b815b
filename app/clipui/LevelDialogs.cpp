/*
 * Fills the prompt table of the level commands with callbacks that open dialogs. Most of them
 * follow one path through Ask: the caller's argument is copied into a dialog, a runner shows it,
 * and after OK the answer is copied back into the same argument, while the result code is returned
 * either way. File choosers, warnings and the replace question go to the platform dialogs instead.
 * The texts of all these dialogs are registered once, before the first one is shown, and Paste
 * Special also keeps its last choice in the settings store.
 */
#include "app/clipui/LevelDialogs.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>

#include "app/clipui/AudioClipDialogs.h"
#include "app/clipui/ClipDialogParts.h"
#include "app/clipui/ClipTimingDialogs.h"
#include "app/clipui/DmxValueDialogs.h"
#include "app/timelinecore/edit/FixtureSettings.h"
#include "app/timelinecore/levels/LevelCommands.h"
#include "common/core/Timecode.h"
#include "common/core/RegistryAccess.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace hx::clipui {

// Each dialog constructor may call this, because call_once lets only the first call do the work.
// The clip dialog texts are registered first, since the level dialogs share the table with them.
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
        // Both vectors are static because the pairs hold bare pointers into the strings, which
        // must stay valid after this function returns.
        static std::vector<hx::TextPair> pairs;
        // Odd channels are left and even ones right, so 1 is "Left" and 2 is "Right". Each pass
        // adds four strings, English before Italian, which gives 64 strings and 32 pairs.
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
        // The pairs are built only after the last push_back. A growing vector moves its strings,
        // and pointers taken earlier with c_str() could then dangle.
        for (size_t i = 0; i < texts.size(); i += 2)
            pairs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
        hx::registerTextPairs(pairs.data(), pairs.size());
    });
}

// ---- PasteSpecialDialog ---------------------------------------------------------

PasteSpecialDialog::PasteSpecialDialog(QWidget* parent) : ClipChoiceDialog(kTemplateId, parent) {
    RegisterLevelDialogTexts();
    setWindowTitle(QStringLiteral("Paste Special"));
    // The last confirmed choice is loaded here and not in OnInitDialog, so m_nChoice already holds
    // it when the dialog is built. With nothing stored it is 0.
    m_nChoice = static_cast<int>(
        Settings().ReadDword(std::string(kConfigKey) + "\\FixturePasteSp", "m_ReplaceMode", 0));
    // The store can hold any 32-bit number. A value such as 9, or 0xFFFFFFFF, which turns into -1
    // in the cast, falls back to the first row.
    if (m_nChoice < 0 || m_nChoice > 8) m_nChoice = 0;
}

// The position of a row is its choice value: "Main Level Value" is 0 and "Replace Clip But
// Preserve Current Settings" is 8. Reordering the rows changes the meaning of stored choices, and
// a further row needs a wider range check in the constructor.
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
    // Button 1 is the OK button. Its caption is set through the property system, so the code needs
    // no knowledge of the widget class that GetDlgItem returns.
    if (auto* ok = GetDlgItem(1)) ok->setProperty("text", QStringLiteral("Apply"));
}

void PasteSpecialDialog::OnOK() {
    // Brings m_nChoice up to date from the radio buttons, so it has to come before the write to
    // the store. Cancel does not pass through here and leaves the stored choice alone.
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

// Opens a save or open chooser and writes f.path only when a file was picked; on Cancel or an
// empty result f stays unchanged.
int ChooseFile(QWidget* owner, hx::lv::FileChoice& f, bool save) {
    hx::FileDialogRequest r;
    r.mode = save ? hx::FileDialogRequest::Mode::Save : hx::FileDialogRequest::Mode::Open;
    r.owner = owner;
    r.title = hx::translateText(f.title);
    r.folder = f.folder;
    r.fileName = f.initialName;
    // The initial name serves twice, as the proposed file name above and as the pattern after the
    // bar here. Only the description in front of the bar is translated.
    r.filters = {hx::translateText(f.filter) + "|" + f.initialName};
    auto chosen = hx::dialogs().chooseFiles(r);
    if (!chosen || chosen->empty()) return hx::IDCANCEL;
    f.path = chosen->front();
    return hx::IDOK;
}

}  // namespace

// Runs dialog D preset by preset; after OK take reads the answer.
template <class D, class Preset, class Take>
int Ask(QWidget* owner, const DialogRunner& run, const char* name, Preset preset, Take take) {
    // The constructor runs before preset, so preset overrides any value the dialog loads for
    // itself. The dialog lives only for this call, which is why take must copy the answer out. Any
    // result other than IDOK skips take and leaves the caller's variables as they were.
    D d(owner);
    preset(d);
    const int r = run(d, name);
    if (r == hx::IDOK) take(d);
    return r;
}

// The callbacks keep owner as a plain pointer and their own copy of run, so owner must outlive
// every use of p. The reference arguments are captured only inside the call to Ask, which ends
// before they do.
void InstallLevelDialogs(hx::lv::Prompts& p, QWidget* owner, DialogRunner run,
                         hx::tl::FixtureEditorRunner fixtureEditor) {
    RegisterLevelDialogTexts();
    // Without a runner the dialogs run modally. A runner that is passed in also receives the class
    // name, so it can tell which dialog it was given.
    if (!run) run = [](CCustomDialog& d, const std::string&) { return d.DoModal(); };
    p.askValue = [owner, run](float& v) {
        return Ask<DmxSetValDialog>(
            owner, run, "DmxSetValDialog", [&](auto& d) { d.m_fValue = v; },
            [&](auto& d) { v = d.m_fValue; });
    };
    p.askChannels = [owner, run](std::string& text) {
        return Ask<DmxSetChDialog>(
            owner, run, "DmxSetChDialog", [&](auto& d) { d.m_strChannels = text; },
            [&](auto& d) { text = d.m_strChannels; });
    };
    p.askFade = [owner, run](hx::lv::FadeChoice& f) {
        return Ask<ClipFadeDialog>(
            owner, run, "ClipFadeDialog",
            [&](auto& d) {
                // Mode 2 is a video fade and mode 1 a DMX fade; any other mode sets neither flag.
                // The lengths in f are not handed to the dialog, they are only written after OK.
                d.m_nVideo = f.mode == 2;
                d.m_nDmx = f.mode == 1;
            },
            [&](auto& d) {
                f.inMs = TimecodeMs(d.m_strFadeIn);
                f.outMs = TimecodeMs(d.m_strFadeOut);
            });
    };
    // Uses the dialog purely as a reader of the stored lengths and does not show it. m_nVideo has
    // to be set before LoadDefaults because it selects the settings key; a DMX fade reads the same
    // key as an audio fade.
    p.fadeDefaults = [owner](int mode) {
        ClipFadeDialog d(owner);
        d.m_nVideo = mode == 2;
        d.LoadDefaults();
        return hx::lv::FadeChoice{mode, TimecodeMs(d.m_strFadeIn), TimecodeMs(d.m_strFadeOut)};
    };
    p.askLevelLink = [owner, run](int& link) {
        return Ask<ClipLevelLinkDialog>(
            owner, run, "ClipLevelLinkDialog", [&](auto& d) { d.m_nMode = link; },
            [&](auto& d) { link = d.m_nMode; });
    };
    p.askGain = [owner, run](float& gain) {
        return Ask<ClipVolumeDialog>(
            owner, run, "ClipVolumeDialog", [&](auto& d) { d.m_fGain = gain; },
            [&](auto& d) { gain = d.m_fGain; });
    };
    p.askEnable = [owner, run](int& state) {
        return Ask<ClipMuteDialog>(
            owner, run, "ClipMuteDialog", [&](auto& d) { d.m_nState = state; },
            [&](auto& d) { state = d.m_nState; });
    };
    p.askPanning = [owner, run](hx::lv::PanChoice& pan) {
        return Ask<ClipPanningDialog>(
            owner, run, "ClipPanningDialog",
            [&](auto& d) {
                d.m_nMute = pan.mute;
                d.m_fPan = pan.pan;
            },
            [&](auto& d) {
                pan.mute = d.m_nMute;
                pan.pan = d.m_fPan;
            });
    };
    p.askRouting = [owner, run](hx::lv::RoutingChoice& r) {
        return Ask<AudioRoutingDialog>(
            owner, run, "AudioRoutingDialog",
            [&](auto& d) {
                // The length comes from the source array here and from the dialog's array on the
                // way back, so both routing arrays must keep the same size.
                std::copy(std::begin(r.routing), std::end(r.routing), d.m_nRouting);
                d.m_nSourceChannels = r.inputs;
                d.m_nOutputChannels = r.outputs;
            },
            [&](auto& d) {
                std::copy(std::begin(d.m_nRouting), std::end(d.m_nRouting), r.routing);
            });
    };
    p.runMainLevels = [owner, run](hx::lv::MainLevelSession& s) {
        // The level scale is applied live through s.apply while the dialog is open, so there is
        // nothing to take after OK. The caller learns from the result code whether the change was
        // saved or cancelled.
        return Ask<DmxSetMainDialog>(
            owner, run, "DmxSetMainDialog", [&](auto& d) { d.onChange = s.apply; }, [](auto&) {});
    };
    p.askDescription = [owner, run](std::string& text) {
        return Ask<ClipSetDescDialog>(
            owner, run, "ClipSetDescDialog", [&](auto& d) { d.m_strDescription = text; },
            [&](auto& d) { text = d.m_strDescription; });
    };
    p.askScale = [owner, run](int& scale, int& correction) {
        return Ask<ClipScaleDialog>(
            owner, run, "ClipScaleDialog",
            [&](auto& d) {
                d.m_nScaleMode = scale;
                d.m_nArCorrection = correction;
            },
            [&](auto& d) {
                scale = d.m_nScaleMode;
                correction = d.m_nArCorrection;
            });
    };
    p.askReverse = [owner, run](int& reversed) {
        return Ask<ClipReverseDialog>(
            owner, run, "ClipReverseDialog", [&](auto& d) { d.m_nDirection = reversed; },
            [&](auto& d) { reversed = d.m_nDirection; });
    };
    p.askPasteSpecial = [owner, run](int& choice) {
        // No preset is needed, because the constructor has already loaded the last choice from the
        // store.
        return Ask<PasteSpecialDialog>(
            owner, run, "PasteSpecialDialog", [](auto&) {}, [&](auto& d) { choice = d.m_nChoice; });
    };
    p.askSaveFile = [owner](hx::lv::FileChoice& f) { return ChooseFile(owner, f, true); };
    p.askOpenFile = [owner](hx::lv::FileChoice& f) { return ChooseFile(owner, f, false); };
    p.confirmReplace = [owner](const std::string& path) {
        // The text is translated while it still contains %1, since the table is keyed by that
        // form. The path is filled in afterwards.
        const QString text =
            QString::fromStdString(
                hx::translateText("%1 already exists.\nDo you want to replace it?"))
                .arg(QString::fromStdString(path));
        // DEFBUTTON2 makes No the default, so a plain Enter does not replace the file. Closing the
        // box without a Yes also counts as a refusal.
        return hx::messageBox(owner, text.toStdString(), hx::translateText("Warning"),
                              hx::mb::YESNO | hx::mb::ICONWARNING | hx::mb::DEFBUTTON2) ==
            hx::IDYES;
    };
    p.warn = [owner](const std::string& text) {
        // Callers pass the English text, which is the key of the translation table.
        hx::messageBox(owner, hx::translateText(text), hx::translateText("Warning.."),
                       hx::mb::OK | hx::mb::ICONWARNING);
    };
    // The Fixture Editor the owner handed (Cancel without one).
    p.runFixtureEditor = [run = std::move(fixtureEditor)](CComponent& clip) {
        // Here run is the fixture editor moved into this lambda, not the dialog runner of the
        // other callbacks.
        return run ? run(clip) : 2;
    };
}

}  // namespace hx::clipui

#include "moc_LevelDialogs.cpp"
