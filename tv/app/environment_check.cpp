/*
 * Decides whether the viewer may start and tells the user why when it may not. The account, the
 * screen, the media-library tool and the other tools are checked in that order, and the first
 * failure shows its warning and ends the check, so one call shows at most one box. A running tool
 * is recognised by a named lock whose name is read from that tool's own settings key. Nothing is
 * kept between calls.
 */
#include "tv/app/environment_check.h"

#include "platform/qt/message_box.h"
#include "platform/user/user.h"
#include "tv/app/named_mutex.h"
#include "tv/app/registry_key.h"
#include "tv/app/string_table.h"

#include <QGuiApplication>
#include <QScreen>

#include <string>

namespace kiso::tvapp {

// Without a primary screen the metrics keep the defaults of ScreenMetrics. Qt reports the geometry
// in device-independent pixels, and the size limits below are compared in that unit.
ScreenMetrics QtScreenSource::Read() const {
    ScreenMetrics m;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        m.width = s->geometry().width();
        m.height = s->geometry().height();
        m.depth = s->depth();
    }
    return m;
}

namespace {

void Warn(QWidget* owner, const std::string& text) {
    qt::MessageBox(owner, text, std::string(LoadString(IDS_CAPTION_WARNING)), qt::MB_ICONEXCLAMATION);
}

// The tool's single-instance lock name from its settings key; empty when
// the value is missing.
std::string ToolMutexName(const char* key) {
    std::string name;
    // A value that is present but empty gives the same result as a missing one, so the callers'
    // single test for an empty name covers both.
    if (!CRegistryKey(key).ReadString(kRootLocalMachine, "Mutex", 259, name)) return {};
    return name;
}

struct Tool {
    const char* key;
    uint32_t message;
};
constexpr Tool kOtherTools[] = {
    {"Software\\Corvane\\Framewright Studio\\Settings", 57413},
    {"Software\\Corvane\\DVD-ReelbookSE\\Settings", 57450},
    {"Software\\Corvane\\Discfun\\Settings", 57559},
};

}  // namespace

int CheckEnvironment(const EnvironmentInputs& in) {
    if (in.network_model) {
        const bool admin = in.is_admin ? in.is_admin() : user::IsAdministrator();
        if (!admin) {
            Warn(in.owner, std::string(LoadString(57530)));
            return 0;
        }
    }
    QtScreenSource qt_screen;
    // One reading serves both the test and the warning text, so the numbers shown are the ones
    // that were judged.
    const ScreenMetrics m = (in.screen ? in.screen : &qt_screen)->Read();
    auto screen_text = [&](uint32_t id) { return FormatNumbers(LoadString(id), {m.width, m.height, m.depth}); };
    if (in.network_model) {
        // This model has an upper limit too: 1024 x 768 at 16 bits passes, 1280 x 1024 is refused.
        if (!(m.depth > 15 && m.width >= 800 && m.width <= 1024 && m.height >= 600 && m.height <= 768)) {
            Warn(in.owner, screen_text(57529));
            return 0;
        }
    } else if (m.depth <= 15 || m.width < 800 || m.height < 600) {
        // Only lower limits apply here, so 1280 x 1024 passes and 640 x 480 stops the start.
        Warn(in.owner, screen_text(57398));
        return 0;
    }

    // The flag skips this one probe only; the tools in kOtherTools are still checked.
    if (!(in.flags & kStartIgnoreMediaLibrary)) {
        const std::string name = ToolMutexName("Software\\Corvane\\KQ-Castlane\\Settings");
        if (!name.empty() && IsNamedMutexHeld(name, 1)) {
            const uint32_t id = (in.flags & kStartByTimer) ? 57509 : 57412;
            Warn(nullptr, std::string(LoadString(id)));
            return 0;
        }
    }
    for (const Tool& t : kOtherTools) {
        const std::string name = ToolMutexName(t.key);
        if (!name.empty() && IsNamedMutexHeld(name, 1)) {
            Warn(nullptr, std::string(LoadString(t.message)));
            return 0;
        }
    }
    return 1;
}

}  // namespace kiso::tvapp
