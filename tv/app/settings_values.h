// The viewer's registry values: where each lives, its default, whether a
// missing value gets its default written back, and whether it is read once
// per process or at every use. CSettingsStore reads and writes them by these
// descriptions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tv/app/registry_key.h"

namespace kiso::tvapp {

namespace keys {
// The paths name no root, and Common is used under both the user's and the machine's root, so a
// path and a root together identify a value.
inline constexpr const char* kCommon = "Software\\Corvane\\KQ-Kiso\\Common";
inline constexpr const char* kCustom = "Software\\Corvane\\KQ-Kiso\\Common\\Custom";
inline constexpr const char* kWndPos = "Software\\Corvane\\KQ-Kiso\\Common\\WndPos";
inline constexpr const char* kStreamCfg = "Software\\Corvane\\KQ-Kiso\\Common\\StreamCfg";
inline constexpr const char* kAppPath = "Software\\Corvane\\KQ-Kiso\\AppPath";
inline constexpr const char* kKisoApi = "Software\\Corvane\\KQ-Kiso\\KisoAPI";
inline constexpr const char* kUrl = "Software\\Corvane\\KQ-Kiso\\Url";
inline constexpr const char* kRefHistory = "Software\\Corvane\\KQ-Kiso\\Common\\RefHistory";
// The media-library tool's settings, which also carry UpdateDB.
inline constexpr const char* kLibrarySettings = "Software\\Corvane\\KQ-Castlane\\Settings";
// Installed DVD tools: the size checks count only when these are present.
inline constexpr const char* kReelbookSettings = "Software\\Corvane\\DVD-ReelbookSE\\Settings";
inline constexpr const char* kDiscfunSettings = "Software\\Corvane\\Discfun\\Settings";
}  // namespace keys

// What happens when a value is missing.
enum class WriteBack {
    // A reader gets the default and the registry stays as it was, so a default changed here
    // reaches an installation that never stored the value.
    None,         // the default is used, nothing written
    // Once written, the default is an ordinary stored value, and a later change of def no longer
    // affects that installation.
    Write,        // the default is written into the key, if the key exists
    // Here a mere read can create the key.
    CreateWrite,  // the key is created and the default written
};

// Each sees a change by another program at the next use. Once keeps the first result, so a later
// registry change stays unseen until the process starts again or ForgetCachedValues runs.
enum class ReadRule { Each, Once };

// A text value of at most max_chars characters; a longer one reads as missing.
struct StringValue {
    // The root is one of the two constants CU and LM below stand for.
    int root;
    const char* key;
    const char* name;
    // With playfile's limit of 259, a text of 259 characters is returned whole, while one of 260
    // reads as missing rather than being cut short.
    size_t max_chars;
};

// The rows below fill these fields by position, so a new or moved field means changing each row.
// The rows are inline constexpr, which gives each a single address throughout the program; the
// cache of values read once relies on that address, so a copied description would count as another
// value.
struct DwordValue {
    int root;
    const char* key;
    // This string is what the registry is asked for. The constant's own name can differ, as with
    // G_GUIDE, which reads "G-GUIDE".
    const char* name;
    // This applies only when the value is missing. A stored 0 is a real answer: deinterlace with 0
    // in the registry gives 0, not its default of 1.
    uint32_t def;
    WriteBack write_back;
    ReadRule read;
};

namespace values {
using enum WriteBack;
using enum ReadRule;
inline constexpr int CU = kRootCurrentUser;
inline constexpr int LM = kRootLocalMachine;

// User choices (the user's root, Common).
inline constexpr DwordValue recquaram{CU, keys::kCommon, "recquaram", 1, CreateWrite, Each};
// The default equals the initial capture_auto_name_ of CSettingsStore; keep the two in step.
inline constexpr DwordValue capfautoname{CU, keys::kCommon, "capfautoname", 1, CreateWrite, Each};
// Also equal to its member's initial value, but unlike capfautoname it is not written back, so a
// missing value stays missing.
inline constexpr DwordValue deinterlace{CU, keys::kCommon, "deinterlace", 1, None, Each};
inline constexpr DwordValue pllsty{CU, keys::kCommon, "pllsty", 1, None, Each};
inline constexpr DwordValue pllfnt{CU, keys::kCommon, "pllfnt", 0, None, Each};
inline constexpr DwordValue ipcm{CU, keys::kCommon, "ipcm", 0, CreateWrite, Each};
inline constexpr DwordValue use3DYC{CU, keys::kCommon, "use3DYC", 1, None, Each};
inline constexpr DwordValue useGhostRed{CU, keys::kCommon, "useGhostRed", 1, None, Each};
inline constexpr DwordValue tmshiftexecute{CU, keys::kCommon, "tmshiftexecute", 0, None, Each};
inline constexpr DwordValue usbspeaker{CU, keys::kCommon, "usbspeaker", 0, None, Each};
inline constexpr DwordValue prevproppage{CU, keys::kCommon, "prevproppage", 0, CreateWrite, Each};
inline constexpr DwordValue prevchpos{CU, keys::kCommon, "prevchpos", 0, CreateWrite, Each};
inline constexpr DwordValue precinput{CU, keys::kCommon, "precinput", 0, None, Each};
inline constexpr DwordValue multimode{CU, keys::kCommon, "multimode", 0x10003, CreateWrite, Each};
inline constexpr DwordValue multiinttime{CU, keys::kCommon, "multiinttime", 1000, CreateWrite, Each};
inline constexpr DwordValue scrsaver{CU, keys::kCommon, "scrsaver", 0, None, Each};

// Installation and hardware (the machine root, Common).
inline constexpr DwordValue HQ{LM, keys::kCommon, "HQ", 0, None, Each};
// Machine-root rows use None or Write, not CreateWrite: reading them may fill in a value but does
// not make the machine's Common key.
inline constexpr DwordValue acdvsize{LM, keys::kCommon, "acdvsize", 0, Write, Each};
inline constexpr DwordValue acdvrsize{LM, keys::kCommon, "acdvrsize", 0, Write, Each};
inline constexpr DwordValue highspenc{LM, keys::kCommon, "highspenc", 0, None, Each};
inline constexpr DwordValue RCXTITLE{LM, keys::kCommon, "RCXTITLE", 0, Write, Each};
// The sense is inverted: IsAnimationOn returns 1 when this is 0, so a missing value leaves
// animation on and any nonzero value turns it off.
inline constexpr DwordValue ANIMATE_OFF{LM, keys::kCommon, "ANIMATE_OFF", 0, None, Each};
inline constexpr DwordValue THUMBNAIL_COUNT{LM, keys::kCommon, "THUMBNAIL_COUNT", 5, Write, Each};
inline constexpr DwordValue PIXEL_CUT{LM, keys::kCommon, "PIXEL_CUT", 2, None, Once};
inline constexpr DwordValue ColorKey{LM, keys::kCommon, "ColorKey", 0x100010, None, Each};
// This row describes the value under Common only. The one of the same name under kLibrarySettings
// has another key and is not reached through it.
inline constexpr DwordValue UpdateDB{LM, keys::kCommon, "UpdateDB", 1, None, Each};
inline constexpr DwordValue use24bat{LM, keys::kCommon, "use24bat", 0, None, Each};
inline constexpr DwordValue SupExtIn{LM, keys::kCommon, "SupExtIn", 11, None, Once};
inline constexpr DwordValue useUsbsp{LM, keys::kCommon, "useUsbsp", 0, None, Each};
inline constexpr DwordValue useEGM{LM, keys::kCommon, "useEGM", 0, None, Each};
inline constexpr DwordValue spdyc{LM, keys::kCommon, "spdyc", 0, None, Once};
inline constexpr DwordValue useCM{LM, keys::kCommon, "useCM", 0, None, Each};
inline constexpr DwordValue useLED{LM, keys::kCommon, "useLED", 0, None, Each};
inline constexpr DwordValue FG_TEE{LM, keys::kCommon, "FG_TEE", 0, None, Each};
inline constexpr DwordValue CSbgCls{LM, keys::kCommon, "CSbgCls", 0, None, Each};
// Unlike most flags around it, this one defaults to 1, so it takes a stored 0 to turn it off.
inline constexpr DwordValue useREW{LM, keys::kCommon, "useREW", 1, None, Once};
inline constexpr DwordValue useCancelAutorun{LM, keys::kCommon, "useCancelAutorun", 3, None, Once};
inline constexpr DwordValue DH_WIDE{LM, keys::kCommon, "DH_WIDE", 96, None, Once};
inline constexpr DwordValue DH_SXGA{LM, keys::kCommon, "DH_SXGA", 32, None, Once};
inline constexpr DwordValue useDR{LM, keys::kCommon, "useDR", 0, None, Once};

// Tuning waits (the machine root, Custom); defaults are never written.
inline constexpr DwordValue wt_chchange{LM, keys::kCustom, "wt_chchange", 1200, None, Once};
inline constexpr DwordValue mutetime_chchange{LM, keys::kCustom, "mutetime_chchange", 1500, None, Once};
inline constexpr DwordValue wt_filetail{LM, keys::kCustom, "wt_filetail", 600, None, Once};
inline constexpr DwordValue wt_setch_tmsft{LM, keys::kCustom, "wt_setch_tmsft", 7000, None, Once};
inline constexpr DwordValue wt_clsopntmsftrec{LM, keys::kCustom, "wt_clsopntmsftrec", 2000, None, Once};
inline constexpr DwordValue wt_clstmsft{LM, keys::kCustom, "wt_clstmsft", 1000, None, Once};
inline constexpr DwordValue wt_clstmsft_up{LM, keys::kCustom, "wt_clstmsft_up", 1500, None, Once};
inline constexpr DwordValue wt_clsplay_up{LM, keys::kCustom, "wt_clsplay_up", 1500, None, Once};
inline constexpr DwordValue wt_clslive{LM, keys::kCustom, "wt_clslive", 0, None, Once};
inline constexpr DwordValue wt_clsmulti{LM, keys::kCustom, "wt_clsmulti", 500, None, Once};
inline constexpr DwordValue wt_twmchange{LM, keys::kCustom, "wt_twmchange", 500, None, Once};
inline constexpr DwordValue wt_clscapture{LM, keys::kCustom, "wt_clscapture", 300, None, Once};
inline constexpr DwordValue wt_opninput{LM, keys::kCustom, "wt_opninput", 1000, None, Once};
// Together with playstep this is an exception among the Custom rows: it is read at every use, so
// an edit works without a restart.
inline constexpr DwordValue wt_clssplash{LM, keys::kCustom, "wt_clssplash", 1800, None, Each};
inline constexpr DwordValue time_getsetaudio{LM, keys::kCustom, "time_getsetaudio", 1000, None, Once};
inline constexpr DwordValue tmsft_limitsec{LM, keys::kCustom, "tmsft_limitsec", 5, None, Once};
inline constexpr DwordValue skipsec{LM, keys::kCustom, "skipsec", 5, None, Once};
inline constexpr DwordValue playstep{LM, keys::kCustom, "playstep", 100, None, Each};
inline constexpr DwordValue cap_deinterlace_weight{LM, keys::kCustom, "cap_deinterlace_weight", 0, None, Once};

// Window placements (the user's root, WndPos): written without the key made.
inline constexpr DwordValue panel_style{CU, keys::kWndPos, "panel_style", 1, None, Each};
// Held apart from panel_style, so setting one leaves the other as it was.
inline constexpr DwordValue panel_style_long{CU, keys::kWndPos, "panel_style_long", 1, None, Each};

// Hand-overs other programs leave in Common, taken (read and deleted) once.
inline constexpr DwordValue G_GUIDE{CU, keys::kCommon, "G-GUIDE", 0, None, Each};
// Taking it deletes it even when it could not be read, so a path over the limit yields "" and is
// gone afterwards.
inline constexpr StringValue playfile{CU, keys::kCommon, "playfile", 259};
// This, genre and cast are taken one by one; taking one leaves the others in the registry.
inline constexpr StringValue progname{CU, keys::kCommon, "progname", 399};
inline constexpr StringValue genre{CU, keys::kCommon, "genre", 149};
inline constexpr StringValue cast{CU, keys::kCommon, "cast", 399};

// Texts of the installation (the machine root).
inline constexpr StringValue recpath{LM, keys::kCommon, "recpath", 259};
inline constexpr StringValue capturepath{LM, keys::kCommon, "capturepath", 259};
inline constexpr StringValue Model{LM, keys::kCommon, "Model", 99};
inline constexpr StringValue RemModel{LM, keys::kCommon, "RemModel", 99};
// The spelling is part of the registry name. Correcting the string would make values already
// stored read as missing.
inline constexpr StringValue vender{LM, keys::kCommon, "vender", 127};
inline constexpr StringValue skin_qss{LM, keys::kCommon, "skin_qss", 259};
inline constexpr StringValue APP_VerExtInfo{LM, keys::kCommon, "APP_VerExtInfo", 199};
inline constexpr StringValue APP_PATH{LM, keys::kAppPath, "APP_PATH", 259};
inline constexpr StringValue APP_TMCLSNAME{LM, keys::kAppPath, "APP_TMCLSNAME", 259};
inline constexpr StringValue Pctype{LM, keys::kKisoApi, "Pctype", 31};
inline constexpr StringValue Hardware{LM, keys::kKisoApi, "Hardware", 259};
// GetUrl takes one of these three descriptions. The registry name lacks the Url prefix, and an
// address over 1023 characters comes back as "".
inline constexpr StringValue UrlRegistration{LM, keys::kUrl, "Registration", 1023};
inline constexpr StringValue UrlInformation{LM, keys::kUrl, "Information", 1023};
inline constexpr StringValue UrlLatestVersion{LM, keys::kUrl, "LatestVersion", 1023};
}  // namespace values

}  // namespace kiso::tvapp
