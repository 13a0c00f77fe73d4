// The file source (a pull reader over a file) and the file sink.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/com/factory.h"
#include "platform/io/full_io.h"
#include "platform/io/unique_fd.h"
#include "platform/media/filter_pins.h"
#include "platform/media/reference_filters.h"
#include "platform/media/reference_filters_internal.h"

namespace kiso::media {
namespace {

using namespace com;

using Fd = io::UniqueFd;

// Reads a file at given positions for a connected puller, and writes received samples to a file in
// order of arrival. On the reading side PullPin holds no data and asks FileSource, whose Load must
// come first; mu_ guards what Load replaces. On the writing side SetFileName stores a path, Pause
// opens the file when leaving the stopped state, PinReceive appends to it and stopping closes it.
// The end of stream is reported once per run, whether it arrives before or after running begins.
// Where locks nest, the filter lock is taken first.
class FileSource;

class PullPin final : public BasePin, public IAsyncReader {
public:
    PullPin(FileSource* f);
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BasePin::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BasePin::AddRef(); }
    uint32_t Release() override { return BasePin::Release(); }
    HRESULT GetMediaType(int index, MediaType* type) override;
    HRESULT SyncRead(int64_t position, int32_t length, uint8_t* buffer) override;
    HRESULT Length(int64_t* total, int64_t* available) override;

protected:
    HRESULT CheckMediaType(const MediaType& t) override;
    bool QueryExtra(const Guid& iid, void** out) override { return Offer<IAsyncReader>(iid, this, out); }

private:
    // A plain pointer will do, as the pin is a member of the filter it points to.
    FileSource* owner_;
};

class FileSource final : public BaseFilter, public IFileSourceFilter {
public:
    FileSource() : BaseFilter(CLSID_AsyncReader), pin_(this) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    HRESULT Load(const std::string& path, const MediaType* type) override {
        std::lock_guard fl(filter_lock());
        // A connected peer has agreed on the type and reads from the file, so neither may change
        // under it.
        if (pin_.IsConnected()) return VFW_E_ALREADY_CONNECTED;
        Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return errno == ENOENT ? VFW_E_NOT_FOUND : E_FAIL;
        struct stat st{};
        // A size and reads at a position call for a regular file. Failing up to here leaves the
        // former file in place.
        if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return E_INVALIDARG;
        MediaType mt;
        mt.majortype = MEDIATYPE_Stream;
        mt.formattype = FORMAT_None;
        // A type from the caller is taken without a look at the content. Otherwise the first four
        // bytes decide: 0, 0, 1, 0xBA give the program stream subtype, and other or fewer bytes
        // leave the subtype as MediaType starts it.
        if (type) {
            mt = *type;
        } else {
            uint8_t head[4] = {};
            if (pread(fd.get(), head, 4, 0) == 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA)
                mt.subtype = MEDIASUBTYPE_MPEG2_PROGRAM;
        }
        std::lock_guard lk(mu_);
        fd_.reset(dup(fd.get()));
        path_ = path;
        type_ = mt;
        return fd_.get() >= 0 ? S_OK : E_FAIL;
    }
    HRESULT GetCurFile(std::string* path, MediaType* type) override {
        if (!path) return E_POINTER;
        std::lock_guard lk(mu_);
        *path = path_;
        if (type) *type = type_;
        return path_.empty() ? E_FAIL : S_OK;
    }

    MediaType type() {
        std::lock_guard lk(mu_);
        return type_;
    }
    HRESULT Read(int64_t pos, int32_t len, uint8_t* buf) {
        if (pos < 0 || len < 0 || !buf) return E_INVALIDARG;
        int fd;
        {
            std::lock_guard lk(mu_);
            // The lock covers the copy alone, so a slow read does not hold up type() or Size().
            // The descriptor has to stay open through the loop; while the pin is connected, Load
            // refuses to replace it.
            fd = fd_.get();
        }
        if (fd < 0) return VFW_E_NOT_CONNECTED;
        size_t done = 0;
        while (done < static_cast<size_t>(len)) {
            const ssize_t n = pread(fd, buf + done, static_cast<size_t>(len) - done, pos + static_cast<int64_t>(done));
            // A signal came before any bytes were read, so the same read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return E_FAIL;
            // At the end of the file the rest of buf is zeroed: asked for 100 bytes with 40 left,
            // the caller gets those 40, then 60 zeros and S_FALSE.
            if (n == 0) {
                std::memset(buf + done, 0, static_cast<size_t>(len) - done);
                return S_FALSE;
            }
            done += static_cast<size_t>(n);
        }
        return S_OK;
    }
    HRESULT Size(int64_t* total) {
        std::lock_guard lk(mu_);
        struct stat st{};
        // The open file is asked on every call, so growth after Load shows.
        if (fd_.get() < 0 || fstat(fd_.get(), &st) != 0) return E_FAIL;
        *total = st.st_size;
        return S_OK;
    }

protected:
    int Pins() override { return 1; }
    BasePin* PinAt(int) override { return &pin_; }
    bool QueryExtra(const Guid& iid, void** out) override { return Offer<IFileSourceFilter>(iid, this, out); }

private:
    PullPin pin_;
    std::mutex mu_;
    Fd fd_;
    std::string path_;
    MediaType type_;
};

PullPin::PullPin(FileSource* f) : BasePin(f, "Output", PinDirection::Output), owner_(f) {}

HRESULT PullPin::GetMediaType(int index, MediaType* type) {
    if (!type) return E_POINTER;
    MediaType mt = owner_->type();
    // The list has one entry, and none until Load has set a major type.
    if (index != 0 || mt.majortype.IsNull()) return VFW_S_NO_MORE_ITEMS;
    *type = mt;
    return S_OK;
}

HRESULT PullPin::CheckMediaType(const MediaType& t) {
    MediaType mine = owner_->type();
    if (mine.majortype.IsNull()) return VFW_E_NOT_CONNECTED;
    // A null subtype from the peer stands for any; the format is not compared.
    return t.majortype == mine.majortype && (t.subtype.IsNull() || t.subtype == mine.subtype) ? S_OK
                                                                                              : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PullPin::SyncRead(int64_t position, int32_t length, uint8_t* buffer) {
    return owner_->Read(position, length, buffer);
}

HRESULT PullPin::Length(int64_t* total, int64_t* available) {
    if (!total || !available) return E_POINTER;
    HRESULT hr = owner_->Size(total);
    *available = *total;
    return hr;
}

// ---- File sink ----

class FileSink final : public BaseFilter, public IFileSinkFilter, public IAMFilterMiscFlags, public PinOwner {
public:
    FileSink() : BaseFilter(CLSID_FileWriter), pin_(this, this, 0, "in") {}
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }
    uint32_t GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    HRESULT SetFileName(const std::string& path, const MediaType*) override {
        if (path.empty()) return E_INVALIDARG;
        std::lock_guard fl(filter_lock());
        // The name takes effect when Pause opens the file, so it can change only while stopped.
        if (state() != FilterState::Stopped) return VFW_E_NOT_STOPPED;
        path_ = path;
        return S_OK;
    }
    HRESULT GetCurFile(std::string* path, MediaType* type) override {
        if (!path) return E_POINTER;
        std::lock_guard fl(filter_lock());
        *path = path_;
        if (type) *type = pin_.media_type();
        return path_.empty() ? E_FAIL : S_OK;
    }

    // Any type will do, because the bytes are written as they come, without a look at the format.
    HRESULT CheckPinType(int, const MediaType&) override { return S_OK; }
    HRESULT PinReceive(int, IMediaSample* s) override {
        // After a failed write later samples are refused without a second event, until a Pause
        // from the stopped state clears failed_.
        if (failed_) return E_FAIL;
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        const int32_t n = s->GetActualDataLength();
        if (n > 0 && !io::WriteFull(fd_.get(), p, static_cast<size_t>(n))) {
            failed_ = true;
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT PinEndOfStream(int) override {
        bool send = false;
        {
            std::lock_guard lk(eos_mu_);
            eos_ = true;
            // When not yet running, the end is just remembered in eos_, and OnStateChanged reports
            // it on the change to Running. complete_sent_ keeps the two from both reporting.
            send = state() == FilterState::Running && !complete_sent_;
            complete_sent_ |= send;
        }
        // The event goes out after eos_mu_ is released, so a handler that calls back into the
        // filter does not meet that lock.
        if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
        return S_OK;
    }

    HRESULT Pause() override {
        std::lock_guard fl(filter_lock());
        // Coming from Running the open file is kept, since O_TRUNC would erase what is already
        // written. A failed open returns before the base class is asked to pause.
        if (state() == FilterState::Stopped) {
            if (path_.empty()) return VFW_E_WRONG_STATE;
            Fd fd(open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (fd.get() < 0) return E_FAIL;
            std::lock_guard sl(streaming_lock());
            fd_.reset(fd.release());
            failed_ = false;
        }
        return BaseFilter::Pause();
    }

protected:
    int Pins() override { return 1; }
    BasePin* PinAt(int) override { return &pin_; }
    bool QueryExtra(const Guid& iid, void** out) override {
        return Offer<IFileSinkFilter>(iid, this, out) || Offer<IAMFilterMiscFlags>(iid, this, out);
    }
    void OnStateChanged(FilterState s) override {
        bool send = false;
        {
            std::lock_guard lk(eos_mu_);
            if (s == FilterState::Stopped) {
                // Stopping forgets the end of stream, so the next run can report its own.
                eos_ = complete_sent_ = false;
            } else if (s == FilterState::Running) {
                send = eos_ && !complete_sent_;
                complete_sent_ |= send;
            }
        }
        if (s == FilterState::Stopped) {
            // fd_ is closed under the same lock that Pause holds when it puts a new one in.
            std::lock_guard sl(streaming_lock());
            fd_.reset();
        }
        if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
    }

private:
    OwnedInputPin pin_;
    std::string path_;
    Fd fd_;
    bool failed_ = false;
    std::mutex eos_mu_;
    bool eos_ = false, complete_sent_ = false;
};

}  // namespace

int32_t CreateFileSource(const Guid* iid, void** out) { return com::CreateOf<FileSource>(iid, out); }
int32_t CreateFileSink(const Guid* iid, void** out) { return com::CreateOf<FileSink>(iid, out); }

}  // namespace kiso::media
