// The simple rate change a decoder takes through the rate-change property
// set: from the stream time it starts at, output times run at rate / 10000
// of the input's pace (5000: twice as fast).
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/media/property_set.h"
#include "platform/media/reference_filters.h"

namespace kiso::media {

class SimpleRateChange {
public:
    static constexpr int32_t kNormalRate = 10000;

    // Answers the property on `table`.
    void Install(PropertyTable& table) {
        table.Add(
            AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange,
            [this](void* data, uint32_t size, uint32_t* returned) -> com::HRESULT {
                if (returned) *returned = kSimpleRateChangeSize;
                if (!data) return com::S_OK;
                if (size < kSimpleRateChangeSize) return com::E_UNEXPECTED;
                std::lock_guard lock(mu_);
                std::memset(data, 0, kSimpleRateChangeSize);
                std::memcpy(data, &start_, 8);
                std::memcpy(static_cast<uint8_t*>(data) + 8, &rate_, 4);
                return com::S_OK;
            },
            [this](const void* data, uint32_t size) -> com::HRESULT {
                if (!data || size < 12) return com::E_INVALIDARG;
                int64_t start = 0;
                int32_t rate = 0;
                std::memcpy(&start, data, 8);
                std::memcpy(&rate, static_cast<const uint8_t*>(data) + 8, 4);
                if (rate <= 0) return com::E_INVALIDARG;
                std::lock_guard lock(mu_);
                start_ = start;
                rate_ = rate;
                return com::S_OK;
            });
    }
    // An output time, scaled from the start of the change.
    int64_t Scale(int64_t t) const {
        std::lock_guard lock(mu_);
        if (rate_ == kNormalRate || t <= start_) return t;
        return start_ + (t - start_) / kNormalRate * rate_ + (t - start_) % kNormalRate * rate_ / kNormalRate;
    }

private:
    mutable std::mutex mu_;
    int64_t start_ = 0;
    int32_t rate_ = kNormalRate;
};

}  // namespace kiso::media
