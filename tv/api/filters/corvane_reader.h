// "Corvane Reader": the timeshift play graph's source. A pull reader of a
// program stream file that may still be growing: a read past the current
// end waits (bounded) for the writer. Its control tells the file's length
// and the position read so far in milliseconds from the time stamps, and
// seeks through the demultiplexer it feeds.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/io/unique_fd.h"
#include "platform/media/filter_base.h"
#include "platform/media/reference_filters.h"

namespace kiso::tvapi {

inline constexpr com::Guid CLSID_CorvaneReader = com::MakeGuid("3AAD3A5C-FB2D-436B-9E49-0046DBFBE4C2");

// The control, slots in order: length, position, (unused), seek.
class ICorvaneReaderControl : public com::IUnknown {
public:
    static constexpr com::Guid kIid = com::MakeGuid("7927F1BC-F81F-4BCC-A144-8006C6D83A01");
    virtual com::HRESULT GetLength(int32_t* ms) = 0;
    virtual com::HRESULT GetPosition(int32_t* ms) = 0;
    virtual com::HRESULT Reserved() { return com::E_NOTIMPL; }
    // Shows the stream from `ms` on; the further two arguments are kept
    // for the caller and change nothing here.
    virtual com::HRESULT Seek(int64_t ms, int32_t a, int32_t b) = 0;
};

class CorvaneReader final : public media::BaseFilter, public media::IFileSourceFilter, public ICorvaneReaderControl {
public:
    // How long a read past the end waits for the file to grow.
    static constexpr uint32_t kGrowWaitMs = 1500;

    CorvaneReader();
    ~CorvaneReader() override;

    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override {
        return BaseFilter::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    // A new name replaces the old one while the output is not connected.
    com::HRESULT Load(const std::string& path, const media::MediaType* type) override;
    com::HRESULT GetCurFile(std::string* path, media::MediaType* type) override;

    com::HRESULT GetLength(int32_t* ms) override;
    com::HRESULT GetPosition(int32_t* ms) override;
    com::HRESULT Seek(int64_t ms, int32_t a, int32_t b) override;

    // The output pin's reads.
    com::HRESULT Read(int64_t position, int32_t length, uint8_t* buffer);
    com::HRESULT Size(int64_t* size);
    media::MediaType type();

protected:
    int Pins() override { return 1; }
    media::BasePin* PinAt(int) override;
    bool QueryExtra(const com::Guid& iid, void** out) override;
    void WakeStreaming() override;
    void OnStateChanged(media::FilterState state) override;

private:
    class PullPin;
    // The first and the last time stamp (90 kHz) of the file as it stands;
    // false when it holds none.
    bool TimeSpan(int64_t* first, int64_t* last);
    // The first time stamp at or after `pos`.
    bool TimeAt(int64_t pos, int64_t* pts);
    int Fd();

    std::unique_ptr<PullPin> pin_;
    std::mutex mu_;
    io::UniqueFd fd_;
    std::string path_;
    media::MediaType type_;
    int64_t read_pos_ = 0;  // the end of the last read
    bool wake_ = false;
};

}  // namespace kiso::tvapi
