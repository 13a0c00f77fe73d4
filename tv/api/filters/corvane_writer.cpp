/*
 * Takes samples from its input pin and writes their bytes to a file in the order they come.
 * SetFileName only stores the path; OnStateChanged opens and closes the file, and PinReceive
 * writes to it. mu_ is held across each write, so a stop cannot close the descriptor in the middle
 * of one.
 */
#include "tv/api/filters/corvane_writer.h"

#include <fcntl.h>

#include "platform/io/full_io.h"
#include "platform/media/guids.h"

namespace kiso::tvapi {

using namespace com;

CorvaneWriter::CorvaneWriter()
    : BaseFilter(CLSID_CorvaneWriterFilter),
      input_(std::make_unique<media::OwnedInputPin>(this, this, 0, "Input")) {}

CorvaneWriter::~CorvaneWriter() = default;

bool CorvaneWriter::QueryExtra(const Guid& iid, void** out) {
    return Offer<media::IFileSinkFilter>(iid, this, out);
}

HRESULT CorvaneWriter::SetFileName(const std::string& path, const media::MediaType*) {
    if (path.empty()) return E_INVALIDARG;
    std::lock_guard lk(mu_);
    path_ = path;
    return S_OK;
}

HRESULT CorvaneWriter::GetCurFile(std::string* path, media::MediaType* type) {
    if (!path) return E_POINTER;
    std::lock_guard lk(mu_);
    *path = path_;
    if (type) *type = media::MediaType{};
    return S_OK;
}

HRESULT CorvaneWriter::CheckPinType(int, const media::MediaType& type) {
    return type.majortype == media::MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

void CorvaneWriter::OnStateChanged(media::FilterState state) {
    std::lock_guard lk(mu_);
    if (state == media::FilterState::Stopped) {
        fd_.reset();
        return;
    }
    // Pausing and running both come here. A file already open is kept, since opening it again
    // would empty it; a new name therefore counts only after a stop.
    if (fd_ || path_.empty()) return;
    fd_ = io::UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    failed_ = !fd_;
}

HRESULT CorvaneWriter::PinReceive(int, media::IMediaSample* sample) {
    uint8_t* data = nullptr;
    if (Failed(sample->GetPointer(&data))) return E_FAIL;
    const int32_t n = sample->GetActualDataLength();
    std::lock_guard lk(mu_);
    if (failed_ || !fd_) return E_FAIL;
    // An empty sample is accepted without a write.
    if (n > 0 && !io::WriteFull(fd_.get(), data, static_cast<size_t>(n))) {
        failed_ = true;
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace kiso::tvapi
