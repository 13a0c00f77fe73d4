// The primary screen's size, taken once when made, from a source the
// program gives: the windowing system's primary screen in the viewer, a
// fixed size in tests.
#pragma once

namespace kiso::tvapp {

class ScreenSizeSource {
public:
    virtual ~ScreenSizeSource() = default;
    virtual int PrimaryWidth() const = 0;
    virtual int PrimaryHeight() const = 0;
};

class FixedScreenSize final : public ScreenSizeSource {
public:
    FixedScreenSize(int width, int height) : width_(width), height_(height) {}
    int PrimaryWidth() const override { return width_; }
    int PrimaryHeight() const override { return height_; }

private:
    int width_;
    int height_;
};

class CScreenSize {
public:
    explicit CScreenSize(const ScreenSizeSource& source)
        : width_(source.PrimaryWidth()), height_(source.PrimaryHeight()) {}
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    int width_;
    int height_;
};

}  // namespace kiso::tvapp
