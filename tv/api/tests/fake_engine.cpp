/*
 * Stands in for the TV engines in tests by logging calls and giving scripted answers. An engine
 * operation checks its pointers and ranges, then passes through Call to FakeEngineScript::Record,
 * which logs it and picks the result; settings and outputs change only when that result is
 * TVAPI_OK. The script is the state shared by the engines and the test, and one mutex guards it.
 * ScopedFakeEngines installs factories that build these engines, and both hold the script by
 * reference, so the script must outlive them.
 */
#include "tv/api/tests/fake_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/msg/message_queue.h"

namespace kiso::tvapi::testing {

namespace {

// Builds log lines and result keys alike: type 2 with "SetChannel(3,5)" gives "2:SetChannel(3,5)".
std::string Key(int32_t type, const std::string& op) { return std::to_string(type) + ":" + op; }

}  // namespace

// Give the bare operation name: Record cuts the arguments off before its lookup, so a result
// stored for "Mute(1)" would never be found. A second call for the same name and type replaces the
// first.
void FakeEngineScript::SetResult(const std::string& op, int32_t result, int32_t type) {
    std::lock_guard lock(mu_);
    results_[Key(type, op)] = result;
}

// Leaves the log and the queued creation errors as they are.
void FakeEngineScript::ClearResults() {
    std::lock_guard lock(mu_);
    results_.clear();
}

// Errors queue up per type, so two calls settle the next two creations in order. A queued 0 lets
// that creation succeed.
void FakeEngineScript::FailNextCreation(int32_t type, int32_t error) {
    std::lock_guard lock(mu_);
    creation_errors_[type].push_back(error);
}

// Returns a copy, so the caller can walk through it while engines go on logging.
std::vector<std::string> FakeEngineScript::Log() {
    std::lock_guard lock(mu_);
    return log_;
}

void FakeEngineScript::ClearLog() {
    std::lock_guard lock(mu_);
    log_.clear();
}

// The line must match in full, with type prefix and any arguments.
int FakeEngineScript::Count(const std::string& line) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), line));
}

void FakeEngineScript::SetMediaRemain(int32_t remain) {
    std::lock_guard lock(mu_);
    media_remain_ = remain;
}

void FakeEngineScript::SetTunerFound(bool found) {
    std::lock_guard lock(mu_);
    tuner_found_ = found;
}

// Constructors add 1 and destructors take 1 away; a type never created reads 0.
int FakeEngineScript::Alive(int32_t type) {
    std::lock_guard lock(mu_);
    return alive_[type];
}

// The call is logged before its result is chosen, so calls scripted to fail appear in the log too.
int32_t FakeEngineScript::Record(int32_t type, const std::string& op) {
    std::lock_guard lock(mu_);
    log_.push_back(Key(type, op));
    // The operation's name without arguments picks the scripted result.
    std::string name = op.substr(0, op.find('('));
    // A result for the engine's own type wins over one for type 0. For "2:SetChannel(3,5)" the
    // keys tried are "2:SetChannel" and then "0:SetChannel".
    if (auto it = results_.find(Key(type, name)); it != results_.end()) return it->second;
    if (auto it = results_.find(Key(0, name)); it != results_.end()) return it->second;
    return TVAPI_OK;
}

// Takes one error off the queue per creation. An empty queue gives 0, which means no error.
int32_t FakeEngineScript::NextCreationError(int32_t type) {
    std::lock_guard lock(mu_);
    auto& q = creation_errors_[type];
    if (q.empty()) return 0;
    int32_t e = q.front();
    q.pop_front();
    return e;
}

int32_t FakeEngineScript::MediaRemain() {
    std::lock_guard lock(mu_);
    return media_remain_;
}

void FakeEngineScript::SetVoiceBits(int32_t bits) {
    std::lock_guard lock(mu_);
    voice_bits_ = bits;
}

void FakeEngineScript::SetPlayTimes(int64_t position, int64_t duration) {
    std::lock_guard lock(mu_);
    play_position_ = position;
    play_duration_ = duration;
}

int32_t FakeEngineScript::VoiceBits() {
    std::lock_guard lock(mu_);
    return voice_bits_;
}

int64_t FakeEngineScript::PlayPosition() {
    std::lock_guard lock(mu_);
    return play_position_;
}

int64_t FakeEngineScript::PlayDuration() {
    std::lock_guard lock(mu_);
    return play_duration_;
}

// Replaces the band's earlier list instead of adding to it.
void FakeEngineScript::SetScanFound(int32_t band, std::vector<int32_t> channels) {
    std::lock_guard lock(mu_);
    scan_found_[band] = std::move(channels);
}

std::vector<int32_t> FakeEngineScript::ScanFound(int32_t band) {
    std::lock_guard lock(mu_);
    auto it = scan_found_.find(band);
    return it == scan_found_.end() ? std::vector<int32_t>{} : it->second;
}

bool FakeEngineScript::TunerFound() {
    std::lock_guard lock(mu_);
    return tuner_found_;
}

void FakeEngineScript::Created(int32_t type, int delta) {
    std::lock_guard lock(mu_);
    alive_[type] += delta;
}

// Keeps a reference to the script, which the destructor uses again.
FakeEngine::FakeEngine(FakeEngineScript& script, int32_t type, TVAPI_HWND window)
    : CTVEngine(window, type), script_(script) {
    script_.Created(type, 1);
}

// The join has to come first: destroying a std::thread that is still joinable ends the program.
// engineType must still hold the type given at creation, or the Alive counts drift.
FakeEngine::~FakeEngine() {
    if (scan_.joinable()) scan_.join();
    script_.Created(engineType, -1);
}

// The setting is stored only on success, so a scripted failure leaves the old mode in place. The
// other setters that store a value do the same.
int32_t FakeEngine::SetInputMode(int32_t mode) {
    int32_t r = Call("SetInputMode(" + std::to_string(mode) + ")");
    if (r == TVAPI_OK) inputMode = mode;
    return r;
}

// A null output is refused before Call, so such a call leaves no log line. This holds for the
// other operations that answer TVAPI_E_NOOUTPUT.
int32_t FakeEngine::GetInputMode(int32_t* mode) {
    if (!mode) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetInputMode");
    if (r == TVAPI_OK) *mode = inputMode;
    return r;
}

// Both numbers are logged, but only the tuning channel is kept; GetStillPicture derives its grey
// level from it.
int32_t FakeEngine::SetChannel(int32_t display, int32_t tuning) {
    int32_t r = Call("SetChannel(" + std::to_string(display) + "," + std::to_string(tuning) + ")");
    if (r == TVAPI_OK) channel = tuning;
    return r;
}

// Stereo modes (8, 16) and bilingual modes (1, 2, 4) are kept apart: after 8 and then 2, both are
// remembered. Any other value gets the scripted result and changes nothing.
int32_t FakeEngine::SetVoiceMode(int32_t mode) {
    int32_t r = Call("SetVoiceMode(" + std::to_string(mode) + ")");
    if (r != TVAPI_OK) return r;
    if (mode == 8 || mode == 16) voiceModeStereo = mode;
    if (mode == 1 || mode == 2 || mode == 4) voiceModeBilingual = mode;
    return r;
}

int32_t FakeEngine::GetAvailableVoiceMode(int32_t* bits) {
    if (!bits) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetAvailableVoiceMode");
    if (r == TVAPI_OK) *bits = script_.VoiceBits();
    return r;
}

// The position is not in the log line; a test reads it from the four members.
int32_t FakeEngine::SetVideoWindowPos(int32_t x, int32_t y, int32_t width, int32_t height) {
    int32_t r = Call("SetVideoWindowPos");
    if (r == TVAPI_OK) {
        videoX = x;
        videoY = y;
        videoWidth = width;
        videoHeight = height;
    }
    return r;
}

int32_t FakeEngine::SetVisible(int32_t) { return Call("SetVisible"); }

int32_t FakeEngine::GetDuration(int64_t* duration) {
    if (!duration) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetDuration");
    if (r == TVAPI_OK) *duration = script_.PlayDuration();
    return r;
}

int32_t FakeEngine::GetStillPicture(uint8_t* buffer, int32_t size) {
    if (!buffer) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetStillPicture");
    // Tuning channel 3 fills with 0x60, and channel 13 is back at 0x40. The size check also keeps
    // a negative size from turning into a huge count in the cast.
    if (r == TVAPI_OK && size > 0) std::memset(buffer, FakeStillByte(channel), static_cast<size_t>(size));
    return r;
}

int32_t FakeEngine::GetPictureSize(int32_t* width, int32_t* height, int32_t* bitCount) {
    if (!width || !height || !bitCount) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetPictureSize");
    if (r == TVAPI_OK) {
        *width = 720;
        *height = 480;
        *bitCount = 16;
    }
    return r;
}

int32_t FakeEngine::InitTVCapture(TVAPI_HWND owner, int32_t, int32_t) {
    int32_t r = Call("InitTVCapture");
    if (r == TVAPI_OK) ownerWindow = owner;
    return r;
}

int32_t FakeEngine::StartPreview() { return Call("StartPreview"); }
int32_t FakeEngine::StopPreview() { return Call("StopPreview"); }

int32_t FakeEngine::StartCaptureToHDD(const char* file, int32_t, int32_t, int32_t, int32_t, int32_t) {
    // A null name is logged as empty, because adding a null pointer to a std::string is undefined.
    return Call(std::string("StartCaptureToHDD(") + (file ? file : "") + ")");
}

int32_t FakeEngine::StopCaptureToHDD(int32_t, int32_t) { return Call("StopCaptureToHDD"); }

int32_t FakeEngine::SetVideoProperty(int32_t property, int32_t value) {
    // videoProperty is indexed with this number, so anything outside 0 to 3 is turned away first,
    // unlogged.
    if (property < 0 || property > 3) return TVAPI_E_RANGE;
    int32_t r = Call("SetVideoProperty");
    if (r == TVAPI_OK) videoProperty[property] = value;
    return r;
}

int32_t FakeEngine::GetVideoProperty(int32_t property, int32_t* value) {
    // The pointer is checked before the property number, so a call wrong in both gets
    // TVAPI_E_NOOUTPUT.
    if (!value) return TVAPI_E_NOOUTPUT;
    if (property < 0 || property > 3) return TVAPI_E_RANGE;
    int32_t r = Call("GetVideoProperty");
    if (r == TVAPI_OK) *value = videoProperty[property];
    return r;
}

int32_t FakeEngine::GetVideoPropertyRange(int32_t property, TVAPI_PROPERTY_RANGE* range) {
    if (!range) return TVAPI_E_NOOUTPUT;
    if (property < 0 || property > 3) return TVAPI_E_RANGE;
    int32_t r = Call("GetVideoPropertyRange");
    if (r == TVAPI_OK) *range = TVAPI_PROPERTY_RANGE{0, 255, 1, 128};
    return r;
}

int32_t FakeEngine::GetMediaRemain(int32_t* a, int32_t* b) {
    if (!a || !b) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetMediaRemain");
    if (r == TVAPI_OK) {
        *a = script_.MediaRemain();
        *b = 0;
    }
    return r;
}

int32_t FakeEngine::EjectMedia() { return Call("EjectMedia"); }

// Only the presence of the info is checked; its contents are neither logged nor kept.
int32_t FakeEngine::SetRecInfo(int32_t, const TVAPI_REC_INFO* info) {
    if (!info) return TVAPI_E_NOOUTPUT;
    return Call("SetRecInfo");
}

int32_t FakeEngine::SetEffect(int32_t flag1, int32_t flag2, int32_t flag3) {
    int32_t r = Call("SetEffect");
    if (r == TVAPI_OK) {
        effect1 = flag1;
        effect2 = flag2;
        effect3 = flag3;
    }
    return r;
}

int32_t FakeEngine::SetRecQuality(int32_t q) {
    int32_t r = Call("SetRecQuality(" + std::to_string(q) + ")");
    // quality belongs to FakeEngine, not to the base, so SaveSettings does not carry it to another
    // engine.
    if (r == TVAPI_OK) quality = q;
    return r;
}

// The engines' scan progress message: wParam the percentage of the band.
constexpr uint32_t kFakeScanProgress = msg::WM_USER + 4100;

// Returns as soon as the scan thread is started. That thread writes through found and count later,
// so both must stay valid until the end message arrives or the engine is destroyed, and found
// needs room for every scripted channel. A scripted failure starts no scan and leaves the outputs
// alone.
int32_t FakeEngine::AutoTuningEx(TVAPI_CONTEXT, int32_t* found, int32_t* count, int32_t band, TVAPI_HWND notifyWindow,
                                 uint32_t endMessage, TVAPI_HANDLE* thread, int32_t) {
    if (!count) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("AutoTuningEx");
    if (r != TVAPI_OK) return r;
    *count = 0;
    // No handle is given out; a caller learns of the end through endMessage.
    if (thread) *thread = 0;
    // Assigning to a std::thread that is still joinable would end the program, so a second scan
    // waits here for the first.
    if (scan_.joinable()) scan_.join();
    // Progress for each channel of the band, then what was found and the
    // end; a band other than 0 and 3 ends at once with 49.
    const bool known = band == 0 || band == 3;
    // Band 3 runs over 51 channels, 13 to 63, and band 0 over 62, 1 to 62.
    const int32_t first = band == 3 ? 13 : 1, last = band == 3 ? 63 : 62;
    // Read before the thread starts, so a later SetScanFound does not affect a running scan and
    // the thread never touches the script.
    std::vector<int32_t> channels = known ? script_.ScanFound(band) : std::vector<int32_t>{};
    // Pointers and numbers are captured by value and the list is moved in, so nothing refers to
    // this call's locals after it returns.
    scan_ = std::thread([=, channels = std::move(channels)] {
        if (notifyWindow != 0 && known)
            for (int32_t c = first; c <= last; ++c)
                msg::PostMessage(notifyWindow, kFakeScanProgress, msg::WParam((c - first + 1) * 100 / (last - first + 1)),
                                 0);
        // The results are written before the end message is posted, so whoever receives it can
        // read them. With nothing found, count keeps the 0 set above.
        if (found && !channels.empty()) {
            for (size_t i = 0; i < channels.size(); ++i) found[i] = channels[i];
            *count = int32_t(channels.size());
        }
        if (notifyWindow != 0 && endMessage != 0) msg::PostMessage(notifyWindow, endMessage, 0, known ? 0 : 49);
    });
    return TVAPI_OK;
}

int32_t FakeEngine::SetOwnerWindow(TVAPI_HWND window) {
    int32_t r = Call("SetOwnerWindow");
    if (r == TVAPI_OK) ownerWindow = window;
    return r;
}

// The arguments are dropped here and in the other one-line operations that log a bare name, so a
// test can count these calls but not see what was passed.
int32_t FakeEngine::SetPlayingPosition(uint32_t, int32_t, int32_t, int32_t) { return Call("SetPlayingPosition"); }

int32_t FakeEngine::GetPlayingPosition(int64_t* position) {
    if (!position) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetPlayingPosition");
    if (r == TVAPI_OK) *position = script_.PlayPosition();
    return r;
}

int32_t FakeEngine::SetPlayingSpeed(int32_t) { return Call("SetPlayingSpeed"); }

int32_t FakeEngine::GetPlayingSpeed(int32_t* speed) {
    if (!speed) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetPlayingSpeed");
    // Fixed at 100, whatever SetPlayingSpeed was given.
    if (r == TVAPI_OK) *speed = 100;
    return r;
}

int32_t FakeEngine::GetSurfStillPicture(uint8_t* buffer, int32_t size) {
    if (!buffer) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetSurfStillPicture");
    // 0x20 lies below the 0x40 to 0xF0 of FakeStillByte, so a test can tell this picture from
    // GetStillPicture's.
    if (r == TVAPI_OK && size > 0) std::memset(buffer, 0x20, static_cast<size_t>(size));
    return r;
}

int32_t FakeEngine::CloseTVCapture() { return Call("CloseTVCapture"); }
int32_t FakeEngine::PausePreview() { return Call("PausePreview"); }
int32_t FakeEngine::InitFilePlay(const char*, TVAPI_HWND, int32_t) { return Call("InitFilePlay"); }
int32_t FakeEngine::CloseFilePlay() { return Call("CloseFilePlay"); }
int32_t FakeEngine::StartFilePlay() { return Call("StartFilePlay"); }
int32_t FakeEngine::PauseFilePlay() { return Call("PauseFilePlay"); }
int32_t FakeEngine::StopFilePlay() { return Call("StopFilePlay"); }

int32_t FakeEngine::InitTVSurf(TVAPI_SURF_FORMAT* format) {
    if (!format) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("InitTVSurf");
    if (r != TVAPI_OK) return r;
    // Cleared first, so fields not set below read as 0.
    std::memset(format, 0, sizeof *format);
    // The size of a BITMAPINFOHEADER alone, not of the whole struct.
    format->biSize = 40;
    format->biWidth = 720;
    format->biHeight = 480;
    format->biPlanes = 1;
    format->biBitCount = 16;
    format->biCompression = 0;
    // 2 bytes per pixel times 480 times 720 gives 691200, in line with the size and depth from
    // GetPictureSize.
    format->biSizeImage = 16 / 8 * 480 * 720;
    return r;
}

int32_t FakeEngine::CloseTVSurf() { return Call("CloseTVSurf"); }
int32_t FakeEngine::StartTVSurf() { return Call("StartTVSurf"); }
int32_t FakeEngine::StopTVSurf() { return Call("StopTVSurf"); }
int32_t FakeEngine::InitTimeShiftPlay(const char*, TVAPI_HWND, int32_t) { return Call("InitTimeShiftPlay"); }
int32_t FakeEngine::CloseTimeShiftPlay() { return Call("CloseTimeShiftPlay"); }
int32_t FakeEngine::StartTimeShiftPlay() { return Call("StartTimeShiftPlay"); }
int32_t FakeEngine::PauseTimeShiftPlay() { return Call("PauseTimeShiftPlay"); }
int32_t FakeEngine::StopTimeShiftPlay() { return Call("StopTimeShiftPlay"); }
int32_t FakeEngine::InitTimeShiftRecord(const char*, int32_t, int32_t, int32_t, int32_t) {
    return Call("InitTimeShiftRecord");
}
int32_t FakeEngine::CloseTimeShiftRecord(int32_t, int32_t) { return Call("CloseTimeShiftRecord"); }
int32_t FakeEngine::StartTimeShiftRecord() { return Call("StartTimeShiftRecord"); }
int32_t FakeEngine::StopTimeShiftRecord() { return Call("StopTimeShiftRecord"); }

// The path is only logged; no file is opened.
int32_t FakeEngine::LoadFrequencyTable(const char* iniPath) {
    return Call(std::string("LoadFrequencyTable(") + (iniPath ? iniPath : "") + ")");
}

int32_t FakeEngine::SaveFrequencyTable(const char* iniPath) {
    return Call(std::string("SaveFrequencyTable(") + (iniPath ? iniPath : "") + ")");
}

int32_t FakeEngine::ResetFrequencyTable() { return Call("ResetFrequencyTable"); }
// Accepted and logged but not stored, so GetChannelFrequecy goes on answering from its formula.
int32_t FakeEngine::SetChannelFrequecy(int32_t, int32_t, int32_t) { return Call("SetChannelFrequecy"); }

int32_t FakeEngine::GetChannelFrequecy(int32_t, int32_t channel, int32_t* frequency) {
    if (!frequency) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetChannelFrequecy");
    // The band plays no part: channel 1 gives 96000 and channel 13 gives 168000. The parameter
    // hides the member of the same name, so the tuned channel has no influence.
    if (r == TVAPI_OK) *frequency = 90000 + channel * 6000;
    return r;
}

int32_t FakeEngine::GetDefaultChannelFrequecy(int32_t, int32_t channel, int32_t* frequency) {
    if (!frequency) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("GetDefaultChannelFrequecy");
    if (r == TVAPI_OK) *frequency = 90000 + channel * 6000;
    return r;
}

// The argument is logged, so muting and unmuting can be told apart.
int32_t FakeEngine::Mute(int32_t on) { return Call("Mute(" + std::to_string(on) + ")"); }

int32_t FakeEngine::QueryYCSeparation(int32_t* found) {
    if (!found) return TVAPI_E_NOOUTPUT;
    int32_t r = Call("QueryYCSeparation");
    if (r == TVAPI_OK) *found = script_.TunerFound() ? 1 : 0;
    return r;
}

// Each factory call ties one engine type to the script and returns the creation function for it.
ScopedFakeEngines::ScopedFakeEngines(FakeEngineScript& script, int32_t driveIndex) {
    auto factory = [&script](int32_t type) {
        return [&script, type](intptr_t, TVAPI_HWND window, int32_t* error) -> std::unique_ptr<CTVEngine> {
            int32_t e = script.NextCreationError(type);
            // No engine is built, so Alive stays unchanged and the caller's error is left
            // untouched.
            if (e == kCreateNull) return nullptr;
            auto engine = std::make_unique<FakeEngine>(script, type, window);
            *error = e;
            // With an error other than 0 the engine is still handed over, and it counts as alive
            // until the receiver destroys it.
            return engine;
        };
    };
    EngineHooks hooks;
    hooks.dshow = factory(TVAPI_ENGINE_DSHOW);
    hooks.vrWrapper = factory(TVAPI_ENGINE_VRWRAPPER);
    hooks.queryDvdDriveIndex = [driveIndex](int32_t* index) {
        // Any negative index makes the query fail and leaves the output unwritten; 0 is a valid
        // drive.
        if (driveIndex < 0) return TVAPI_E_READ;
        *index = driveIndex;
        return TVAPI_OK;
    };
    // SetEngineHooks hands back the hooks it replaces. Nested scopes must therefore end in reverse
    // order, or an older set comes back into force.
    previous_ = SetEngineHooks(std::move(hooks));
}

ScopedFakeEngines::~ScopedFakeEngines() { SetEngineHooks(std::move(previous_)); }

}  // namespace kiso::tvapi::testing
