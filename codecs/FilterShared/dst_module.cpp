/*
 * Binds a filter module to its host and encoder core libraries and keeps the state the concrete
 * modules build on. Bind derives both library paths from the module's own path and stores the host
 * callbacks only when everything has resolved. Open then resets the state and has the derived
 * class create its pins. Properties can be set only while started_ is false, but read at any time.
 * Output goes through TakeDeliveryBuffer and then DeliverBuffer; a failure in either sets failed_,
 * after which Run and Pause return kOk without changing any flag.
 */
#include "codecs/FilterShared/dst_module.h"

#include <algorithm>
#include <cstring>

namespace kiso::dst {

namespace {

// Property-page class identifiers listed for the filter and its pins.
constexpr std::array<Guid, 8> kPages = {
    MakeGuid("6B1C4A10-3D2E-4F51-9A60-5E7B8C9D0A01"), MakeGuid("6B1C4A10-3D2E-4F51-9A60-5E7B8C9D0A02"),
    MakeGuid("6B1C4A10-3D2E-4F51-9A60-5E7B8C9D0A03"), MakeGuid("6B1C4A10-3D2E-4F51-9A60-5E7B8C9D0A04"),
    MakeGuid("6B1C4A10-3D2E-4F51-9A60-5E7B8C9D0A05"), MakeGuid("6B1C4A10-3D2E-4F51-9A60-5E7B8C9D0A06"),
    MakeGuid("6B1C4A10-3D2E-4F51-9A60-5E7B8C9D0A07"), MakeGuid("6B1C4A10-3D2E-4F51-9A60-5E7B8C9D0A08")};

// Get reports these two words little-endian. Set does not compare against them: it takes any
// nonzero first word with a zero second word.
constexpr uint32_t kVersion[2] = {1, 0};

}  // namespace

// Splits at the last slash, then cuts the last marker out of the file part. For
// "/x/FilterLib/SoundFilterA.so" the file part is "SoundFilterA.so" and the marker sits at 5, so
// "Sound" + "Host" + "A.so" gives "/x/FilterLib/SoundHostA.so". A path without a slash gets the
// folder ".".
std::optional<DerivedNames> DeriveNames(std::string_view module_path) {
    const size_t slash = module_path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view(".") : module_path.substr(0, slash);
    const std::string_view file = slash == std::string_view::npos ? module_path : module_path.substr(slash + 1);
    constexpr std::string_view kMarker = "Filter";
    const size_t at = file.rfind(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    auto with = [&](std::string_view word) {
        std::string path(folder);
        path += '/';
        path += file.substr(0, at);
        path += word;
        path += file.substr(at + kMarker.size());
        return path;
    };
    return DerivedNames{with("Host"), with("Core")};
}

// Callbacks are collected in a local copy, so on failure the caller's table keeps its previous
// contents.
bool ResolveHostCallbacks(const dynlib::Library& host, HostCallbacks& out) {
    HostCallbacks c;
    bool ok = true;
    // The lookup stands left of "&& ok" so that it still runs after an earlier one has failed;
    // swapped, the first miss would skip the rest.
    auto get = [&](const char* name, auto& fn) { ok = host.Function(name, fn) == dynlib::Result::Ok && ok; };
    get("Dst_AddInputPin", c.add_input_pin);
    get("Dst_AddOutputPin", c.add_output_pin);
    get("Dst_CurrentMediaType", c.current_media_type);
    get("Dst_ChangeMediaType", c.change_media_type);
    get("Dst_Disconnect", c.disconnect);
    get("Dst_GetDeliveryBuffer", c.get_delivery_buffer);
    get("Dst_Deliver", c.deliver);
    get("Dst_ReleaseDeliveryBuffer", c.release_delivery_buffer);
    get("Dst_AddRef", c.add_ref);
    get("Dst_Release", c.release);
    get("Dst_DeleteInputPin", c.delete_input_pin);
    get("Dst_DeleteOutputPin", c.delete_output_pin);
    get("Dst_XRetryBufferEnable", c.retry_buffer_enable);
    get("Dst_NotifyEvent", c.notify_event);
    if (ok) out = c;
    return ok;
}

// Copies 16 bytes, so p needs no particular alignment but must have that many bytes readable.
Guid GuidAt(const uint8_t* p) {
    Guid g;
    std::memcpy(g.bytes, p, 16);
    return g;
}

// out must have room for kMtHead bytes. Only the length of the format block is recorded here; its
// bytes are the caller's to write after the head.
void WriteMediaTypeHead(uint8_t* out, const Guid& major, const Guid& subtype, const Guid& format_type,
                        uint32_t format_length) {
    // Clearing first leaves zero in the head fields that are not written below.
    std::memset(out, 0, kMtHead);
    std::memcpy(out + kMtMajor, major.bytes, 16);
    std::memcpy(out + kMtSubtype, subtype.bytes, 16);
    PutLe32(out + kMtFixedSize, 1);
    PutLe32(out + kMtTemporal, 0);
    PutLe32(out + kMtSampleSize, 1);
    std::memcpy(out + kMtFormatType, format_type.bytes, 16);
    PutLe32(out + kMtFormatLength, format_length);
}

DstModule::DstModule(const char* module_name, const Guid& clsid, std::u16string_view name, const Guid& output_set,
                     int filter_pages)
    : log_(module_name, dbg::Flags(0x30, dbg::kLevelPlain)),
      clsid_(clsid), name_(name), output_set_(output_set), filter_pages_(filter_pages) {}

// Opens the host before the core and closes whatever was opened when a later step fails. host_ and
// bound_ change only at the very end, so a failed call leaves both as they were.
bool DstModule::Bind(std::string_view module_path) {
    const uint32_t error = dbg::Flags(0x30, dbg::kLevelError);
    const auto names = DeriveNames(module_path);
    if (!names) {
        log_.Printf(error, "no \"Filter\" in the module's file name %s\n", std::string(module_path).c_str());
        return false;
    }
    if (host_lib_.Open(names->host) != dynlib::Result::Ok) {
        log_.Printf(error, "host %s: %s\n", names->host.c_str(), host_lib_.error().c_str());
        return false;
    }
    HostCallbacks callbacks;
    if (!ResolveHostCallbacks(host_lib_, callbacks)) {
        log_.Printf(error, "host %s lacks a callback\n", names->host.c_str());
        host_lib_.Close();
        return false;
    }
    // BindCore runs only once the library is open. Both failures share one message, in which the
    // library's error text tells more about a failed open.
    if (core_lib_.Open(names->core) != dynlib::Result::Ok || !BindCore(core_lib_)) {
        log_.Printf(error, "core %s missing or incomplete %s\n", names->core.c_str(), core_lib_.error().c_str());
        core_lib_.Close();
        host_lib_.Close();
        return false;
    }
    host_ = callbacks;
    bound_ = true;
    return true;
}

// The offset is in bytes and is not checked: offset + 4 must stay within the status block.
void DstModule::PutWord(size_t offset, int32_t value) { PutLe32(status_.data() + offset, static_cast<uint32_t>(value)); }

// Reads a signed word at a byte offset; as with PutSettingsWord, the caller keeps offset + 4
// within the settings block.
int32_t DstModule::SettingsWord(size_t offset) const {
    return static_cast<int32_t>(Le32(settings_.data() + offset));
}
void DstModule::PutSettingsWord(size_t offset, int32_t value) {
    PutLe32(settings_.data() + offset, static_cast<uint32_t>(value));
}

int32_t DstModule::GetGUID(uint8_t* out) const {
    if (!out) return kFail;
    std::memcpy(out, clsid_.bytes, 16);
    return kOk;
}

// out needs room for 256 units: a name of 300 units is cut to 255 and the terminator goes to index
// 255.
int32_t DstModule::GetFilterName(char16_t* out) const {
    if (!out) return kFail;
    const size_t n = std::min<size_t>(name_.size(), 255);
    std::copy_n(name_.data(), n, out);
    out[n] = u'\0';
    return kOk;
}

int32_t DstModule::Open(int32_t* word) {
    // StopStream has to come before the flags and settings are reset and before ResetModule, while
    // the running stream's state is still intact.
    if (started_) StopStream();  // the core is closed before the module starts over
    started_ = failed_ = running_ = paused_ = false;
    first_sample_ = true;
    status_.fill(0);
    settings_.fill(0);
    // Only the first four bytes are cleared; the remaining bytes keep what an earlier Set stored.
    std::fill_n(user_data_.begin(), 4, uint8_t{0});
    // With no output pin, requests for the output property set fail until a pin is assigned again.
    output_pin_ = kNoPin;
    ResetModule();
    CreatePins();
    if (word) *word = 0;
    return kOk;
}

// Before a start this records the wrong-state status word as well as returning the error. After a
// stream failure it reports kOk but leaves running_ and paused_ alone.
int32_t DstModule::Run() {
    if (!started_) return WrongState();
    if (failed_) return kOk;
    running_ = true, paused_ = false;
    return kOk;
}

int32_t DstModule::Pause() {
    if (!started_) return WrongState();
    if (failed_) return kOk;
    paused_ = true, running_ = false;
    return kOk;
}

// Unlike Run and Pause, this does not look at failed_, so a failed stream is still shut down and
// its flags cleared.
int32_t DstModule::StopExport() {
    if (!started_) return WrongState();
    StopStream();
    started_ = failed_ = running_ = paused_ = false;
    first_sample_ = true;
    return kOk;
}

// The started check comes first, so during a stream even an unknown set or id yields kWrongState
// rather than kFail.
int32_t DstModule::Set(int32_t pin, const Guid& set, uint32_t id, const void* data, uint32_t size) {
    if (started_) return WrongState();
    if (!data && size) return kFail;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (set == kFilterPropertySet) {
        if (id == kPropUserData) {
            // Longer data is cut to the block size, 100 bytes to 64 for example; shorter data
            // leaves the tail of the block unchanged.
            std::memcpy(user_data_.data(), bytes, std::min<size_t>(size, kUserDataSize));
            return kOk;
        }
        if (id == kPropVersion) {
            if (size < 8) return kFail;
            return Le32(bytes) != 0 && Le32(bytes + 4) == 0 ? kOk : kFail;
        }
        return kFail;
    }
    // The kNoPin test matters while no output pin exists: output_pin_ is then -1 too, and a
    // request for pin -1 would otherwise match.
    if (set == output_set_ && pin == output_pin_ && pin != kNoPin && id == kPropSettings)
        return ApplySettings({bytes, std::min<size_t>(size, kSettingsBlockSize)});
    return kFail;
}

// The branches only pick a source block; one shared copy at the end cuts it to the caller's size.
// On failure neither out nor returned is written.
int32_t DstModule::Get(int32_t pin, const Guid& set, uint32_t id, void* out, uint32_t size, uint32_t* returned) const {
    std::span<const uint8_t> from;
    // Declared outside the branches because the span may point into it until the copy. Beyond the
    // two version words the block reads as zeros.
    std::array<uint8_t, kUserDataSize> version{};
    if (set == kFilterPropertySet && id == kPropUserData) {
        from = user_data_;
    } else if (set == kFilterPropertySet && id == kPropVersion) {
        PutLe32(version.data(), kVersion[0]);
        PutLe32(version.data() + 4, kVersion[1]);
        from = version;
    } else if (set == output_set_ && pin == output_pin_ && pin != kNoPin && id == kPropStatus) {
        from = status_;
    } else if (set == output_set_ && pin == output_pin_ && pin != kNoPin && id == kPropSettings) {
        from = settings_;
    } else {
        return kFail;
    }
    const size_t n = std::min<size_t>(size, from.size());
    // A null out is accepted when nothing is to be copied; a call with size 0 succeeds and reports
    // 0 bytes.
    if (!out && n) return kFail;
    if (n) std::memcpy(out, from.data(), n);
    if (returned) *returned = static_cast<uint32_t>(n);
    return kOk;
}

// The value 1 marks a property that can only be read, 3 one that can be read and set, matching
// what Get and Set accept. The pin is ignored for the filter set. For the output set a wrong pin
// gives kFail before the id is looked at.
int32_t DstModule::QuerySupported(int32_t pin, const Guid& set, uint32_t id, uint32_t* support) const {
    if (!support) return kFail;
    *support = 0;
    if (set == kFilterPropertySet) {
        if (id != kPropUserData && id != kPropVersion) return kPropIdUnsupported;
        *support = 3;
        return kOk;
    }
    if (set == output_set_) {
        if (pin != output_pin_ || pin == kNoPin) return kFail;
        if (id == kPropStatus) *support = 1;
        else if (id == kPropSettings) *support = 3;
        else return kPropIdUnsupported;
        return kOk;
    }
    return kPropSetUnsupported;
}

// Hands out a pointer to the static table, so the caller must not free it. The count is not
// checked against the table's eight entries; filter_pages_ and PinPages must stay within that.
int32_t DstModule::GetPages(int32_t pin, const Guid** out, int32_t* count) const {
    if (!out || !count) return kFail;
    int n;
    if (pin == kNoPin) n = filter_pages_;
    else if (IsPin(pin)) n = PinPages();
    else return kFail;
    *out = kPages.data();
    *count = n;
    return kOk;
}

// On success the caller holds the buffer and must give it back, normally through DeliverBuffer.
uint8_t* DstModule::TakeDeliveryBuffer(int32_t min_size, int32_t* size) {
    uint8_t* buffer = nullptr;
    *size = 0;
    if (host_.get_delivery_buffer(output_pin_, &buffer, size) != 0 || !buffer) {
        failed_ = true;
        return nullptr;
    }
    // A buffer that is too small goes back to the host before the stream is failed, since the
    // caller gets null and could not release it.
    if (*size < min_size) {
        host_.release_delivery_buffer(output_pin_, buffer);
        failed_ = true;
        return nullptr;
    }
    return buffer;
}

bool DstModule::DeliverBuffer(uint8_t* buffer, int32_t count) {
    SampleProperties props{-1, -1, 0, 0, 0};
    // These values apply until a delivery has succeeded; later samples carry the -1, -1 pair
    // instead.
    if (first_sample_) props = SampleProperties{0, 1, 1, 1, 0};
    const bool delivered = host_.deliver(output_pin_, buffer, count, &props) == 0;
    // Released whether or not the delivery worked, so the caller must not touch the buffer after
    // this call.
    const bool released = host_.release_delivery_buffer(output_pin_, buffer) == 0;
    if (delivered) first_sample_ = false;
    if (!delivered || !released) {
        failed_ = true;
        return false;
    }
    return true;
}

}  // namespace kiso::dst
