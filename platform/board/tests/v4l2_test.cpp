// The V4L2 back-end against a recorded transcript of a PVR card's calls
// and answers: the search skips a card without MPEG, and a tune, an input
// switch, settings and the stream's reads replay it in order.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/board/v4l2_board.h"

namespace kiso::board {
namespace {

using namespace std::chrono_literals;

// Takes 64 bits because a v4l2_std_id is that wide; the narrower ids and formats widen without
// loss. There is no zero padding, so the transcript has to write the shortest lower-case form,
// such as 0xff for 255.
std::string Hex(uint64_t v) {
    std::ostringstream out;
    out << "0x" << std::hex << v;
    return out.str();
}

// What a call carries, as the transcript writes it.
std::string Describe(unsigned long request, void* arg) {
    // The text has to match the transcript character for character, since Expect compares whole
    // strings. Only fields that the caller fills in are written; what the card answers is left to
    // Fill.
    std::ostringstream out;
    switch (request) {
        case VIDIOC_QUERYCAP: return "VIDIOC_QUERYCAP";
        case VIDIOC_QUERYCTRL: return "VIDIOC_QUERYCTRL id=" + Hex(static_cast<v4l2_queryctrl*>(arg)->id);
        case VIDIOC_ENUMINPUT: return "VIDIOC_ENUMINPUT index=" + std::to_string(static_cast<v4l2_input*>(arg)->index);
        case VIDIOC_G_TUNER: return "VIDIOC_G_TUNER index=" + std::to_string(static_cast<v4l2_tuner*>(arg)->index);
        case VIDIOC_S_TUNER: {
            auto* t = static_cast<v4l2_tuner*>(arg);
            out << "VIDIOC_S_TUNER index=" << t->index << " audmode=" << t->audmode;
            return out.str();
        }
        case VIDIOC_S_FREQUENCY: {
            auto* f = static_cast<v4l2_frequency*>(arg);
            out << "VIDIOC_S_FREQUENCY tuner=" << f->tuner << " type=" << f->type << " frequency=" << f->frequency;
            return out.str();
        }
        case VIDIOC_S_INPUT: return "VIDIOC_S_INPUT index=" + std::to_string(*static_cast<int*>(arg));
        case VIDIOC_S_STD: return "VIDIOC_S_STD std=" + Hex(*static_cast<v4l2_std_id*>(arg));
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            return "VIDIOC_S_CTRL id=" + Hex(c->id) + " value=" + std::to_string(c->value);
        }
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            out << "VIDIOC_S_FMT type=" << f->type << " width=" << f->fmt.pix.width << " height=" << f->fmt.pix.height
                << " pixelformat=" << Hex(f->fmt.pix.pixelformat);
            return out.str();
        }
        case VIDIOC_S_EXT_CTRLS: {
            auto* all = static_cast<v4l2_ext_controls*>(arg);
            out << "VIDIOC_S_EXT_CTRLS class=" << Hex(all->ctrl_class);
            // The controls appear in the order of the caller's array, so reordering that array in
            // the back-end changes the text and breaks the match even when the values stay the
            // same.
            for (uint32_t i = 0; i < all->count; ++i) out << " " << Hex(all->controls[i].id) << "=" << all->controls[i].value;
            return out.str();
        }
        // A request without a case still yields text, so it shows up in Report as a mismatched
        // call instead of passing unnoticed.
        default: return "unknown " + Hex(request);
    }
}

// Splits at white space and then at the first '=' of each word, so "0 type=1 name=S-Video" gives
// type and name, and the leading result code is dropped. A value cannot hold a space, and a
// repeated key keeps its last value.
std::map<std::string, std::string> Fields(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
}

// Base 0 lets the transcript write 0x10 or 16. A missing key counts as 0, while text that is not a
// number makes stoul throw. A negative number wraps through the unsigned type, and the callers'
// casts to int32_t bring it back, so -5 stays -5.
uint32_t Number(const std::map<std::string, std::string>& f, const char* key) {
    auto it = f.find(key);
    return it == f.end() ? 0 : static_cast<uint32_t>(std::stoul(it->second, nullptr, 0));
}

// The answers a card fills in.
void Fill(unsigned long request, void* arg, const std::map<std::string, std::string>& f) {
    switch (request) {
        // Only capabilities is filled in, and device_caps keeps the caller's zero. An answer with
        // the V4L2_CAP_DEVICE_CAPS bit would therefore make IsMpegCard look at an empty set and
        // reject the card.
        case VIDIOC_QUERYCAP: static_cast<v4l2_capability*>(arg)->capabilities = Number(f, "capabilities"); break;
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            q->minimum = static_cast<int32_t>(Number(f, "minimum"));
            q->maximum = static_cast<int32_t>(Number(f, "maximum"));
            q->flags = Number(f, "flags");
            break;
        }
        case VIDIOC_ENUMINPUT: {
            auto* in = static_cast<v4l2_input*>(arg);
            // Fields cuts at spaces, so the transcript writes a name such as "Composite_1" with
            // underscores, which become spaces here. snprintf cuts a name that is too long for the
            // field and still ends it with a null.
            std::string name = f.count("name") ? f.at("name") : "";
            std::replace(name.begin(), name.end(), '_', ' ');
            std::snprintf(reinterpret_cast<char*>(in->name), sizeof in->name, "%s", name.c_str());
            in->type = Number(f, "type");
            break;
        }
        case VIDIOC_G_TUNER: {
            auto* t = static_cast<v4l2_tuner*>(arg);
            t->capability = Number(f, "capability");
            t->rxsubchans = Number(f, "rxsubchans");
            t->signal = static_cast<int32_t>(Number(f, "signal"));
            break;
        }
        default: break;
    }
}

// Answers each call with the transcript's next line, and notes every call
// that is not the one the transcript has next. Reads that come when the
// transcript has something else next find nothing yet (EAGAIN).
class TranscriptV4l2 final : public V4l2Io {
public:
    TranscriptV4l2(const std::string& path, std::string data) : data_(std::move(data)) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            // Device names are kept apart from the replayed lines, so Devices may be called at any
            // point and as often as wanted without moving the transcript on.
            if (line.rfind("devices ", 0) == 0) {
                std::istringstream words(line.substr(8));
                for (std::string d; words >> d;) devices_.push_back(d);
                continue;
            }
            // A line without an arrow, such as a close, has an empty answer. For an ioctl an empty
            // answer counts as a failure, because success needs a leading 0.
            const size_t arrow = line.find(" => ");
            lines_.push_back(arrow == std::string::npos ? std::make_pair(line, std::string())
                                                         : std::make_pair(line.substr(0, arrow), line.substr(arrow + 4)));
        }
    }
    std::vector<std::string> Devices() override { return devices_; }
    // atoi stops at the first character that is not part of a number, so the "-1 EIO" of a
    // mismatch becomes -1, which callers take as a failed open.
    int Open(const std::string& path) override { return std::atoi(Expect("open " + path).c_str()); }
    void Close(int fd) override { Expect("close " + std::to_string(fd)); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        const std::string answer = Expect("ioctl " + std::to_string(fd) + " " + Describe(request, arg));
        // Only a successful answer writes to the caller's struct; on failure it stays as the
        // caller passed it.
        if (answer.rfind("0", 0) == 0) {
            Fill(request, arg, Fields(answer));
            return 0;
        }
        errno = answer.find("EINVAL") != std::string::npos ? EINVAL : EIO;
        return -1;
    }
    // Does not go through Expect, because a read out of turn is no mistake: the worker polls at
    // its own pace, and how many empty polls fall between two calls differs from run to run.
    ssize_t Read(int fd, void* buffer, size_t size) override {
        std::lock_guard lock(mu_);
        if (next_ >= lines_.size() || lines_[next_].first != "read " + std::to_string(fd)) {
            errno = EAGAIN;
            return -1;
        }
        // next_ moves on before the data is fetched, so each read line is delivered once. The
        // bytes come from the named file at the given offset and are cut to the caller's buffer,
        // and gcount reports what the file really had.
        const auto f = Fields(lines_[next_++].second);
        std::ifstream in(data_ + "/" + f.at("file"), std::ios::binary);
        in.seekg(std::stoll(f.at("offset")));
        in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(std::min<size_t>(size, Number(f, "size"))));
        return in.gcount();
    }
    // Every line was replayed, in order.
    std::string Report() {
        std::lock_guard lock(mu_);
        std::string out = errors_;
        for (size_t i = next_; i < lines_.size(); ++i) out += "not called: " + lines_[i].first + "\n";
        return out;
    }

private:
    // A mismatch is noted but does not move next_. One extra call thus costs one error, while a
    // call that is left out holds the transcript at its line, and the calls after it are reported
    // too.
    std::string Expect(const std::string& call) {
        std::lock_guard lock(mu_);
        if (next_ < lines_.size() && lines_[next_].first == call) return lines_[next_++].second;
        errors_ += "called " + call + ", expected " + (next_ < lines_.size() ? lines_[next_].first : "nothing") + "\n";
        return "-1 EIO";
    }

    std::string data_;
    std::vector<std::string> devices_;
    std::vector<std::pair<std::string, std::string>> lines_;
    std::mutex mu_;
    size_t next_ = 0;
    std::string errors_;
};

TEST(BoardV4l2, ReplaysTheTranscriptInOrder) {
    TranscriptV4l2 io(KISO_BOARD_TRANSCRIPTS "/v4l2_pvr_card.txt", KISO_BOARD_MEDIA_DATA);
    // The search closes the card again after probing it, so the transcript holds the probing calls
    // once for the search and again for OpenV4l2Board.
    EXPECT_EQ(FindV4l2MpegCard(io), "/dev/video1");
    auto board = OpenV4l2Board(io, "/dev/video1");
    ASSERT_TRUE(board);
    ASSERT_EQ(board->Init(), kOk);
    // The number the card gets depends on the tuner capability read when the board was opened:
    // 1460000 in 62.5 Hz units, or 1460 in 62.5 kHz units.
    ASSERT_EQ(board->Tune(91250), kOk);
    EXPECT_TRUE(board->SignalPresent());
    ASSERT_EQ(board->SetInput(Input::Composite), kOk);
    ASSERT_EQ(board->SetInput(Input::Tuner), kOk);
    ASSERT_EQ(board->SetTvSystem(TvSystem::NtscJapan), kOk);
    ASSERT_EQ(board->SetPicture(PictureControl::Brightness, 130), kOk);
    ASSERT_EQ(board->SetSound(SoundControl::Volume, 0), kOk);
    ASSERT_EQ(board->SetTvSoundMode(kSoundLangB), kOk);
    EncoderSettings s;
    s.width = 352;
    s.height = 240;
    s.variable_rate = true;
    s.video_kbps = 6000;
    s.video_peak_kbps = 8000;
    // This only stores the settings. The format and encoder controls reach the card during Start,
    // so their lines come later in the transcript.
    ASSERT_EQ(board->SetEncoder(s), kOk);

    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint8_t> stream;
    // The sink is called from the board's worker thread, hence the lock, and it copies the bytes
    // because the chunk points into a buffer that the worker reuses.
    board->Subscribe(Output::Program, [&](const Chunk& c) {
        std::lock_guard lock(mu);
        stream.insert(stream.end(), c.data, c.data + c.size);
        cv.notify_all();
    });
    ASSERT_EQ(board->Start(), kOk);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return stream.size() >= 131072; }));
    }
    // Stop joins the worker, which is why the stream can be compared further down without taking
    // the lock.
    board->Stop();
    // The destructor closes the descriptor, so the board has to go before Report, or the close
    // line would be listed as not called.
    board.reset();
    EXPECT_EQ(io.Report(), "");

    std::ifstream in(KISO_BOARD_MEDIA_DATA "/ntsc_mp2.mpg", std::ios::binary);
    std::vector<uint8_t> file(131072);
    in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Comparing the vectors also compares their lengths, so lost, repeated or surplus bytes fail
    // the test as well as changed ones.
    EXPECT_TRUE(stream == file);
}

}  // namespace
}  // namespace kiso::board
