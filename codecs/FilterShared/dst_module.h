// The skeleton both filter modules are built on: binding to the host filter
// and the encoder core found by names derived from the module's own file
// name, the common state (pins, flags, status, settings, user data), the
// two property sets and the delivery of output samples.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codecs/dst_filter.h"
#include "kiso/byte_order.h"
#include "platform/dbglog/log_wrapper.h"
#include "platform/dynlib/dynlib.h"

namespace kiso::dst {

struct DerivedNames {
    std::string host;  // full path of the host filter's library
    std::string core;  // full path of the encoder core
};

// From the module's own path: only the file name takes part. The last
// "Filter" in it is replaced by "Host" and by "Core"; both files lie in the
// module's folder. No "Filter" in the file name: nothing.
std::optional<DerivedNames> DeriveNames(std::string_view module_path);

// Resolves the fourteen host callbacks; false when any is missing.
bool ResolveHostCallbacks(const dynlib::Library& host, HostCallbacks& out);

inline constexpr int32_t kNoPin = -1;

class DstModule {
public:
    DstModule(const char* module_name, const Guid& clsid, std::u16string_view name, const Guid& output_set,
              int filter_pages);
    virtual ~DstModule() = default;
    DstModule(const DstModule&) = delete;
    DstModule& operator=(const DstModule&) = delete;

    // Binds to host and core; the module's own path comes from the loader.
    bool Bind(std::string_view module_path);
    // For tests of the skeleton: binds to callbacks given directly.
    void BindCallbacks(const HostCallbacks& callbacks) { host_ = callbacks, bound_ = true; }
    bool bound() const { return bound_; }

    // The exports.
    int32_t GetGUID(uint8_t* out) const;
    int32_t GetFilterName(char16_t* out) const;
    int32_t Open(int32_t* word);
    int32_t Run();
    int32_t Pause();
    int32_t StopExport();
    int32_t Set(int32_t pin, const Guid& set, uint32_t id, const void* data, uint32_t size);
    int32_t Get(int32_t pin, const Guid& set, uint32_t id, void* out, uint32_t size, uint32_t* returned) const;
    int32_t QuerySupported(int32_t pin, const Guid& set, uint32_t id, uint32_t* support) const;
    int32_t GetPages(int32_t pin, const Guid** out, int32_t* count) const;

    virtual int32_t CheckInputMediaType(int32_t pin, const uint8_t* type) = 0;
    virtual int32_t CheckOutputMediaType(int32_t pin, const uint8_t* type) = 0;
    virtual int32_t GetMediaType(int32_t pin, int32_t index, uint8_t* out) = 0;
    virtual int32_t CompleteConnect(int32_t pin) = 0;
    virtual int32_t BreakConnect(int32_t pin) = 0;
    virtual int32_t DecideBufferSize(int32_t pin, int32_t* count, int32_t* size) = 0;
    virtual int32_t Receive(int32_t pin, const uint8_t* data, int32_t count) = 0;
    virtual int32_t Start() = 0;
    virtual int32_t Flush(int32_t pin) = 0;

    const std::array<uint8_t, kStatusBlockSize>& status() const { return status_; }
    const std::array<uint8_t, kSettingsBlockSize>& settings() const { return settings_; }

protected:
    // Module-specific parts of open (reset state and create pins), of stop,
    // of binding the core and of a settings change.
    virtual void ResetModule() = 0;
    virtual void CreatePins() = 0;
    virtual void StopStream() = 0;
    virtual bool BindCore(const dynlib::Library& core) = 0;
    virtual int32_t ApplySettings(std::span<const uint8_t> candidate) = 0;
    virtual int PinPages() const { return 4; }

    void SetStatus(size_t offset) { PutWord(offset, 1); }
    void ClearStatus(std::initializer_list<size_t> offsets) {
        for (size_t o : offsets) PutWord(o, 0);
    }
    int32_t WrongState() {
        SetStatus(kStatusWrongState);
        return kWrongState;
    }
    int32_t SettingsWord(size_t offset) const;
    void PutSettingsWord(size_t offset, int32_t value);
    bool IsPin(int32_t pin) const { return pin != kNoPin && (pin == output_pin_ || IsInputPin(pin)); }
    virtual bool IsInputPin(int32_t pin) const = 0;

    // Gets a buffer of at least min_size from the output pin, or fails the
    // stream (null).
    uint8_t* TakeDeliveryBuffer(int32_t min_size, int32_t* size);
    // Delivers and releases; the first delivery after start is stamped 0..1.
    bool DeliverBuffer(uint8_t* buffer, int32_t count);

    HostCallbacks host_;
    bool bound_ = false;
    dbg::LogWrapper log_;
    int32_t output_pin_ = kNoPin;
    bool started_ = false, failed_ = false, running_ = false, paused_ = false, first_sample_ = true;
    std::array<uint8_t, kSettingsBlockSize> settings_{};

private:
    void PutWord(size_t offset, int32_t value);

    Guid clsid_;
    std::u16string name_;
    Guid output_set_;
    int filter_pages_;
    dynlib::Library host_lib_, core_lib_;
    std::array<uint8_t, kStatusBlockSize> status_{};
    std::array<uint8_t, kUserDataSize> user_data_{};
    mutable std::array<Guid, 8> pages_{};
};

// Little-endian field access on flattened records.
inline uint16_t Le16(const uint8_t* p) { return kiso::bytes::LoadLE16(p); }
inline uint32_t Le32(const uint8_t* p) { return kiso::bytes::LoadLE32(p); }
inline void PutLe16(uint8_t* p, uint32_t v) { kiso::bytes::StoreLE16(p, static_cast<uint16_t>(v)); }
inline void PutLe32(uint8_t* p, uint32_t v) { kiso::bytes::StoreLE32(p, v); }
Guid GuidAt(const uint8_t* p);
// Writes the 64-byte head of a flattened media type.
void WriteMediaTypeHead(uint8_t* out, const Guid& major, const Guid& subtype, const Guid& format_type,
                        uint32_t format_length);

// The module object of the library this code is linked into.
DstModule& ThisModule();

}  // namespace kiso::dst
