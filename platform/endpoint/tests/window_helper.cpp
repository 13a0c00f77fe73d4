// A program that publishes one window for the two-process endpoint tests:
//   kiso_window_helper <class> <title>
// It answers:
//   1025 (send)  wParam + lParam
//   1026 (post)  adds wParam to its post total
//   1027 (send)  post total * 1000 + the number of unlisted messages that
//                reached it (1030: never listed, so always 0)
//   1028 (send)  how often it was asked to come to the front
//   1031 (send)  runs a nested loop for wParam ms, then answers 1
//   1032 (send)  never answers (the test kills it)
//   1033 (post)  ends the program
//   "Kiso_Test_Named" (send)  its own number for that name
#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"

#include <cstdio>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

using namespace kiso;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kiso_window_helper <class> <title>\n");
        return 2;
    }
    // Pad the registered range so that the test's numbers differ from ours.
    msg::RegisterWindowMessage("Kiso_Helper_Pad_1");
    msg::RegisterWindowMessage("Kiso_Helper_Pad_2");
    msg::RegisterWindowMessage("Kiso_Helper_Pad_3");
    const uint32_t named = msg::RegisterWindowMessage("Kiso_Test_Named");

    msg::MessageQueue q;
    int64_t post_total = 0, unlisted = 0, activated = 0;
    int never = ::eventfd(0, EFD_CLOEXEC);
    msg::WindowId w = q.CreateWindow(argv[1], argv[2], [&](uint32_t m, msg::WParam wp, msg::LParam lp) -> msg::LResult {
        switch (m) {
            case 1025: return static_cast<msg::LResult>(wp) + lp;
            case 1026: post_total += static_cast<int64_t>(wp); return 0;
            case 1027: return post_total * 1000 + unlisted;
            case 1028: return activated;
            case 1030: ++unlisted; return 0;
            case 1031: q.PumpUntilReadable(never, static_cast<uint32_t>(wp)); return 1;
            case 1032:
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            case 1033: q.PostQuitMessage(0); return 0;
            case msg::WM_ACTIVATE: ++activated; return 0;
            default: return m == named ? static_cast<msg::LResult>(m) : 0;
        }
    });
    std::unique_ptr<endpoint::Endpoint> ep;
    auto r = endpoint::Endpoint::Publish(w, argv[1], argv[2],
                                         {{1025, 1026, 1027, 1028, 1031, 1032, 1033}, {"Kiso_Test_Named"}}, &ep);
    if (r != endpoint::PublishResult::Ok) {
        std::fprintf(stderr, "kiso_window_helper: publish failed (%d)\n", static_cast<int>(r));
        return 1;
    }
    msg::Msg m;
    while (q.GetMessage(&m)) q.DispatchMessage(m);
    ep.reset();
    ::close(never);
    return 0;
}
