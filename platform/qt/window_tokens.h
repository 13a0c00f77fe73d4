// A table from window token (the native window id the messages and the TV
// libraries name windows by) to the QWidget behind it, for libraries that
// draw into a window they are handed or watch its events. Any thread may
// hand a picture or ask the size; everything that touches the widget runs
// on its own thread.
#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>

class QWidget;
class QEvent;

namespace kiso::qt {

using WindowToken = uintptr_t;

// Enters a widget under its native window id and returns the token; the
// entry goes when the widget is destroyed. Call on the widget's thread.
WindowToken RegisterWindow(QWidget* widget);
// The widget of a token, or nullptr. Use on the widget's thread.
QWidget* WidgetForToken(WindowToken token);

// The client size of a window as last seen on its thread; empty when the
// token is unknown.
QSize WindowClientSize(WindowToken token);
// Keeps a picture to cover the window with and asks for a repaint. A null
// picture stops the covering.
void ShowWindowPicture(WindowToken token, const QImage& picture);

// Hands every event of the window to the hook first (a hook that answers
// true eats the event); an empty hook removes it.
using WindowEventHook = std::function<bool(QEvent*)>;
void SetWindowEventHook(WindowToken token, WindowEventHook hook);

// Frameless and full screen, keeping the flags and the geometry; and back.
void EnterWindowFullScreen(WindowToken token);
void LeaveWindowFullScreen(WindowToken token);

}  // namespace kiso::qt
