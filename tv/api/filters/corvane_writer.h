// "Corvane Writer": writes the program stream it receives on "Input" to the
// file named through its file-sink interface. The file is made (emptied)
// when the filter leaves the stopped state and closed when it stops; a
// failed write refuses every later sample.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/io/unique_fd.h"
#include "platform/media/filter_base.h"
#include "platform/media/filter_pins.h"
#include "platform/media/reference_filters.h"

namespace kiso::tvapi {

inline constexpr com::Guid CLSID_CorvaneWriterFilter = com::MakeGuid("ECB838E1-BBC3-11D4-A81B-0040266A1DE8");

class CorvaneWriter final : public media::BaseFilter, public media::PinOwner, public media::IFileSinkFilter {
public:
    CorvaneWriter();
    ~CorvaneWriter() override;

    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override {
        return BaseFilter::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    com::HRESULT SetFileName(const std::string& path, const media::MediaType* type) override;
    com::HRESULT GetCurFile(std::string* path, media::MediaType* type) override;

    com::HRESULT CheckPinType(int pin, const media::MediaType& type) override;
    com::HRESULT PinReceive(int pin, media::IMediaSample* sample) override;

protected:
    int Pins() override { return 1; }
    media::BasePin* PinAt(int i) override { return i == 0 ? input_.get() : nullptr; }
    bool QueryExtra(const com::Guid& iid, void** out) override;
    void OnStateChanged(media::FilterState state) override;

private:
    std::unique_ptr<media::OwnedInputPin> input_;
    std::mutex mu_;
    std::string path_;
    io::UniqueFd fd_;
    bool failed_ = false;
};

}  // namespace kiso::tvapi
