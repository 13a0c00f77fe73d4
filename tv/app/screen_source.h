// Where the viewer reads the screen's size and colour depth: the primary
// QScreen, or a fixed answer in tests.
#pragma once

namespace kiso::tvapp {

struct ScreenMetrics {
    int width = 0;
    int height = 0;
    int depth = 0;  // bits per pixel
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // All zero when there is no screen.
    virtual ScreenMetrics Read() const = 0;
};

class QtScreenSource final : public ScreenSource {
public:
    ScreenMetrics Read() const override;
};

class FixedScreenSource final : public ScreenSource {
public:
    explicit FixedScreenSource(ScreenMetrics m) : m_(m) {}
    ScreenMetrics Read() const override { return m_; }

private:
    ScreenMetrics m_;
};

}  // namespace kiso::tvapp
